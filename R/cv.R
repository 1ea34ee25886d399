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
#'   `loss_const`, `control`.
#' @param nfolds Number of folds, a whole number of at least 2.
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
vorn_cv <- function(x, ..., nfolds = 5) {
  args <- list(...)
  # vorn()'s own defaults fill in what `...` leaves out; an argument given
  # as NULL stays NULL. They are evaluated in the namespace, where
  # vorn_control() is found even when Quvera is not attached.
  defaults <- lapply(formals(vorn)[-1], eval, envir = environment(vorn))
  if (length(args) > 0L && (is.null(names(args)) || any(names(args) == "") ||
                            !all(names(args) %in% names(defaults)) ||
                            anyDuplicated(names(args)))) {
    stop(sprintf("the arguments in `...` must be named and among %s, each given once",
                 paste(names(defaults), collapse = ", ")), call. = FALSE)
  }
  nfolds <- check_count(nfolds, "nfolds", 2)
  defaults[names(args)] <- args
  setup <- do.call(fit_setup, c(list(x = x), defaults), quote = TRUE)
  mat <- setup$data$mat
  observed <- which(!is.na(mat))
  if (length(observed) < nfolds) {
    stop(sprintf("`x` has %d observed cells, fewer than `nfolds` = %d",
                 length(observed), nfolds), call. = FALSE)
  }
  fold <- sample(rep_len(seq_len(nfolds), length(observed)))
  k <- length(setup$lambda)
  bar <- progress_bar(setup$control$progress, (nfolds + 1L) * k)
  on.exit(bar$close(), add = TRUE)

  mae <- exact <- matrix(NA_real_, nfolds, k)
  converged <- logical(0)
  for (f in seq_len(nfolds)) {
    hidden <- observed[fold == f]
    train <- mat
    train[hidden] <- NA
    path <- fit_path(train, setup$table, setup$lambda,
                     penalty_scale(train, setup$loss, setup$loss_const),
                     setup$loss, setup$loss_const, setup$control, tick = bar$tick)
    for (i in seq_len(k)) {
      completed <- path$L[[i]][hidden]
      mae[f, i] <- mean(abs(completed - mat[hidden]))
      exact[f, i] <- mean(completed == mat[hidden])
    }
    converged <- c(converged, path$converged)
  }
  path <- fit_path(mat, setup$table, setup$lambda, setup$d_max, setup$loss,
                   setup$loss_const, setup$control, tick = bar$tick)
  warn_not_converged(rep(setup$lambda, nfolds + 1L), c(converged, path$converged),
                     setup$control, what = " (cross-validation)")

  fit <- new_vorn(setup, path, match.call())
  fit$cv <- data.frame(lambda = setup$lambda,
                       mae = colMeans(mae), mae_se = column_se(mae),
                       exact = colMeans(exact), exact_se = column_se(exact))
  best <- which.min(fit$cv$mae)
  within <- fit$cv$mae <= fit$cv$mae[best] + fit$cv$mae_se[best]
  fit$lambda_min <- setup$lambda[best]
  fit$lambda_1se <- max(setup$lambda[within])
  fit$lambda_chosen <- fit$lambda_min
  fit$nfolds <- nfolds
  class(fit) <- c("vorn_cv", "vorn")
  fit
}

# Standard error of the fold means, column by column.
column_se <- function(scores) {
  apply(scores, 2, stats::sd) / sqrt(nrow(scores))
}
