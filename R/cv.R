#' Choose the penalty by cross-validation
#'
#' Splits the observed cells of `x` at random into `nfolds` folds. For each
#' fold, the fold's cells are hidden, the path is fitted on the others, and
#' the hidden cells are scored by the mean absolute error of their completed
#' values and by the share completed to exactly the observed value. The
#' curve of mean errors with their standard errors gives the penalty with the
#' least error (`lambda_min`) and the largest penalty whose error is within
#' one standard error of it (`lambda_1se`). The path is then refitted on all
#' cells.
#'
#' All folds and the final fit use the same relative penalty values; each
#' fold's penalty scale `d_max` comes from its own training cells. Call
#' `set.seed()` first for reproducible folds.
#'
#' @param x A numeric matrix or data frame with `NA` for the cells to
#'   complete, as for [vorn()].
#' @param ... Further arguments of [vorn()]: `values`, `lambda`, `loss`,
#'   `loss_const`, `control`, `exclude`.
#' @param nfolds Number of folds, a whole number of at least 2; each fold
#'   must hide at least 10 cells.
#' @param foldid Optional user-made folds: whole numbers, one per observed
#'   cell of `x` (in column-major order) or a matrix shaped like `x` whose
#'   entries at the observed cells are used. Overrides `nfolds`.
#' @return An object of class `c("vorn_cv", "vorn")`: the refitted path as
#'   [vorn()] returns it, plus `cv` (a data frame with, per penalty value,
#'   `mae`, `mae_se`, `exact` and `exact_se`), `lambda_min`, `lambda_1se`,
#'   `nfolds`, and `lambda_chosen`, the value that [complete()] and
#'   [fitted()][fitted.vorn] use by default (`lambda_min`).
#' @seealso [vorn()], [plot.vorn()]
#' @examples
#' set.seed(1)
#' x <- as.matrix(bfi25[1:300, ])
#' cv <- vorn_cv(x, nfolds = 3, control = vorn_control(nlambda = 6))
#' cv$lambda_min
#' plot(cv)
#' \donttest{
#' # The whole data set takes a few tens of seconds.
#' cv_all <- vorn_cv(bfi25)
#' head(complete(cv_all))
#' }
#' @export
vorn_cv <- function(x, ..., nfolds = 5, foldid = NULL) {
  args <- list(...)
  # vorn()'s own defaults fill in what `...` leaves out; an argument given
  # as NULL stays NULL. The defaults are evaluated in the package namespace,
  # so Quvera::vorn_cv() works without the package attached.
  defaults <- lapply(formals(vorn)[-1], eval, envir = environment(vorn))
  if (length(args) > 0L && (is.null(names(args)) || any(names(args) == "") ||
                            !all(names(args) %in% names(defaults)) ||
                            anyDuplicated(names(args)))) {
    stop(sprintf("the arguments in `...` must be named and among %s, each given once",
                 paste(names(defaults), collapse = ", ")), call. = FALSE)
  }
  defaults[names(args)] <- args
  setup <- do.call(fit_setup, c(list(x = x), defaults), quote = TRUE)
  mat <- setup$data$mat
  observed <- which(!is.na(mat))
  fold <- cv_folds(foldid, nfolds, mat, observed)
  nfolds <- max(fold)
  control <- setup$control

  fold_scores <- function(f) {
    hidden <- observed[fold == f]
    train <- mat
    train[hidden] <- NA
    problem <- model_problem(train, setup$table, setup$loss, setup$loss_const, control)
    truth <- mat[hidden]
    mae <- exact <- rep(NA_real_, length(setup$lambda))
    visit <- function(i, L) {
      completed <- unstandardise(L, problem$center, problem$scale)[hidden]
      mae[i] <<- mean(abs(completed - truth))
      exact[i] <<- mean(abs(completed - truth) <= 1e-9 * pmax(abs(truth), 1))
      !(control$cv_early_stop && error_turned_upward(mae[seq_len(i)]))
    }
    path <- fit_path(problem, setup$lambda, setup$loss, control, keep = FALSE, visit = visit,
                     tick = progress_reporter(control$progress, setup$lambda,
                                              sprintf("fold %d/%d, ", f, nfolds)))
    list(mae = mae, exact = exact, converged = path$converged[seq_len(path$fitted)],
         finite = path$finite[seq_len(path$fitted)])
  }
  all_lambda <- setup$lambda
  refit <- function(lambda) {
    fit_path(setup$problem, lambda, setup$loss, control,
             tick = progress_reporter(control$progress, lambda, "all cells, "))
  }
  fold_jobs <- lapply(seq_len(nfolds), function(f) function() fold_scores(f))
  cells <- length(mat)
  path <- NULL
  if (use_forks(control$cores, cells)) {
    # The refit on all cells runs beside the folds, as one more job: it goes
    # down the whole path, and is cut afterwards to where the folds reached.
    jobs <- run_jobs(c(list(function() refit(all_lambda)), fold_jobs), control$cores)
    path <- jobs[[1]]
    folds <- jobs[-1]
  } else {
    folds <- with_blas_threads_for(cells, lapply(fold_jobs, function(job) job()))
  }

  mae <- do.call(rbind, lapply(folds, `[[`, "mae"))
  exact <- do.call(rbind, lapply(folds, `[[`, "exact"))
  # The curve covers the penalty values that every fold reached.
  reached <- seq_len(min(which(c(colSums(is.na(mae)) > 0, TRUE)) - 1L))
  lambda <- all_lambda[reached]
  setup$lambda <- lambda
  if (is.null(path)) path <- with_blas_threads_for(cells, refit(lambda))
  path$fitted <- min(path$fitted, length(reached))
  path$converged <- path$converged[seq_len(path$fitted)]
  path$finite <- path$finite[seq_len(path$fitted)]
  fold_lambda <- unlist(lapply(folds, function(f) all_lambda[seq_along(f$converged)]))
  warn_not_converged(c(fold_lambda, lambda),
                     c(unlist(lapply(folds, `[[`, "converged")), path$converged),
                     control, what = " (cross-validation)",
                     finite = c(unlist(lapply(folds, `[[`, "finite")), path$finite))

  fit <- new_vorn(setup, path, match.call())
  mae <- mae[, reached, drop = FALSE]
  exact <- exact[, reached, drop = FALSE]
  fit$cv <- data.frame(lambda = lambda,
                       mae = colMeans(mae), mae_se = column_se(mae),
                       exact = colMeans(exact), exact_se = column_se(exact))
  best <- which.min(fit$cv$mae)
  within <- fit$cv$mae <= fit$cv$mae[best] + fit$cv$mae_se[best]
  fit$lambda_min <- lambda[best]
  fit$lambda_1se <- max(lambda[within])
  fit$lambda_chosen <- fit$lambda_min
  fit$nfolds <- nfolds
  class(fit) <- c("vorn_cv", "vorn")
  fit
}

# A fold's held-out error has turned upward for good when each of its last
# three values lies more than 1% above the least value so far: along the
# path the error falls, bottoms out and then only grows as rank comes in.
error_turned_upward <- function(mae) {
  n <- length(mae)
  n >= 4L && all(mae[(n - 2L):n] > 1.01 * min(mae))
}

# Fold of each observed cell (in the order of `observed`), from `foldid` or
# at random. Folds with too few hidden cells score nothing reliably.
cv_folds <- function(foldid, nfolds, mat, observed) {
  if (is.null(foldid)) {
    nfolds <- check_count(nfolds, "nfolds", 2)
    fold <- sample(rep_len(seq_len(nfolds), length(observed)))
  } else {
    if (!is.numeric(foldid) || !(length(foldid) == length(observed) ||
                                 identical(dim(foldid), dim(mat)) ||
                                 length(foldid) == length(mat))) {
      stop(sprintf(paste0("`foldid` must be whole numbers, one per observed cell of `x` (%d) ",
                          "or one per cell (a matrix shaped like `x`)"), length(observed)),
           call. = FALSE)
    }
    fold <- if (length(foldid) == length(observed) && length(observed) != length(mat)) {
      as.vector(foldid)
    } else {
      as.vector(foldid)[observed]
    }
    if (anyNA(fold) || any(fold != round(fold)) || any(fold < 1)) {
      stop("`foldid` must give every observed cell a fold number of 1 or more", call. = FALSE)
    }
    fold <- match(fold, sort(unique(fold)))
    if (max(fold) < 2L) stop("`foldid` must name at least 2 folds", call. = FALSE)
  }
  sizes <- tabulate(fold, max(fold))
  if (min(sizes) < 10L) {
    stop(sprintf(paste0("cross-validation needs at least 10 hidden cells per fold; ",
                        "`x` has %d observed cells for %d folds (%s; smallest fold: %d); ",
                        "use fewer folds or more data"),
                 length(observed), max(fold),
                 if (is.null(foldid)) "`nfolds`" else "`foldid`", min(sizes)), call. = FALSE)
  }
  fold
}

# Whether vorn_cv() forks its jobs. Below about 200,000 cells forking gained
# nothing on two cores (bfi25: 3.4 s forked, 3.1 s in one process), so small
# problems run in one process (the option quvera.fork_min_cells moves the
# bound); there the refit on all cells waits for the folds and stops where
# they stopped.
use_forks <- function(cores, cells) {
  cores > 1L && cells >= getOption("quvera.fork_min_cells", 2e5) &&
    .Platform$OS.type != "windows"
}

# Runs the functions in `jobs` over `cores` forked processes, longest first
# as given. Each job is deterministic, so the results do not depend on the
# number of processes. An error in a job is raised here.
run_jobs <- function(jobs, cores) {
  # Each forked job keeps its BLAS to one thread: the jobs already share the
  # cores between them.
  out <- parallel::mclapply(jobs, function(job) {
    .Call(`_Quvera_blas_threads`, 1L)
    job()
  }, mc.cores = min(cores, length(jobs)), mc.preschedule = FALSE)
  for (o in out) {
    if (inherits(o, "try-error")) stop(attr(o, "condition"))
  }
  out
}

# Standard error of the fold means, column by column.
column_se <- function(scores) {
  apply(scores, 2, stats::sd) / sqrt(nrow(scores))
}
