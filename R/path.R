# The path of penalty values, fitted by one native run per value so that R
# can report progress and score or stop a cross-validation fold between
# values. Each run works on the standardised problem that model_problem()
# (model-data.R) builds. The runs share one native session: the data are
# converted once, and L, Z, the scaled dual and the runs' buffers stay in
# native memory between values.
#
# Warm start: value i starts from the L of value i - 1 and from its scaled
# dual Theta / rho, with rho back at mu. The iteration reads Theta only
# through Theta / rho, so this carries the previous value's state over
# unchanged; carrying Theta itself while rho restarts would blow the scaled
# dual up by the factor rho / mu the previous run reached.

# Fits `lambda` in the given order on the standardised problem `problem`
# (from model_problem()). After each value, `visit(i, fit)` gets the run's
# result and returns TRUE to go on or FALSE to stop the path there; a
# fold's problem (from cv_fold()) has its hidden cells scored natively,
# `fit$mae` and `fit$exact`. `tick(i)` reports progress. With `keep` the
# path keeps, per value, L as candidate indices (see fitted_L()), the right
# singular vectors of Z above the penalty and the rank; otherwise only the
# per-value results, the rank NA.
fit_path <- function(problem, lambda, loss, control, keep = TRUE,
                     visit = function(i, fit) TRUE, tick = function(i) NULL) {
  stepper <- path_stepper(problem, lambda, loss, control, keep, visit, tick)
  # The session's native matrices are released when the path ends, however
  # it ends, rather than whenever R next collects garbage.
  on.exit(.Call(`_Quvera_path_end`, stepper$session), add = TRUE)
  for (i in seq_along(lambda)) {
    fit <- .Call(`_Quvera_path_run`, stepper$session, stepper$penalty(i))
    if (!stepper$absorb(i, fit)) break
    rm(fit)
    collect_if(stepper$large)
  }
  stepper$path()
}

# The previous value's results are garbage once a value is absorbed; R
# would collect them only once its heap had grown by several more, so on
# large data they are collected before the next run returns its own.
collect_if <- function(large) {
  if (large) gc(verbose = FALSE)
}

# One path's native session and its bookkeeping, for runs made elsewhere:
# `session` goes to the native routine, `penalty(i)` is its value i, and
# `absorb(i, fit)` takes that run's result, visits it and returns whether
# the path goes on (FALSE after its last value); `path()` is the path so
# far, and `large` whether its data collect garbage between values.
# fit_path() runs it value by value; run_paths_together() (cv-threads.R)
# runs several side by side. The caller ends the session.
#
# Each run hands back only what the path keeps: a kept path the completion
# as rows of the candidate table (and its continuous columns), a fold the
# scores of its hidden cells, both over every row of the data.
path_stepper <- function(problem, lambda, loss, control, keep = TRUE,
                         visit = function(i, fit) TRUE, tick = function(i) NULL) {
  force(visit)
  force(tick)
  # Rows without an observed answer tell the model nothing and would only
  # pull its estimate: they are left out of the runs and take the candidates
  # nearest their columns' centres.
  answered <- rowSums(!is.na(problem$x)) > 0
  continuous <- problem$continuous %||% rep(FALSE, ncol(problem$x))
  data <- if (all(answered)) problem$x else problem$x[answered, , drop = FALSE]
  rank_max <- min(dim(data), control$rank_max)
  k <- length(lambda)
  start <- start_values(data, problem$table, continuous)
  # Only a kept path reports ranks, which count the values above the noise.
  noise <- if (keep) noise_threshold(start$L)
  # The session lists the missing and observed cells itself and starts the
  # dual at zero.
  session <- .Call(`_Quvera_path_start`, data, NULL, NULL, problem$table, rank_max,
                   control$svd_tol, loss, problem$loss_const, control$delta, control$mu,
                   control$conv_tol, control$max_iter, control$rho_max, continuous, start$L,
                   NULL)
  # The session holds its own copy of the start; R's goes before the first run.
  rm(start)
  rows <- integer(length(answered))
  rows[answered] <- seq_len(sum(answered))
  empty_row <- nearest_candidates(matrix(0, 1, ncol(problem$x)), problem$table, continuous)
  hidden <- problem$hidden
  .Call(`_Quvera_path_output`, session, rows, as.double(empty_row), keep,
        if (!is.null(hidden)) as.double(hidden$cells - 1), hidden$truth, hidden$scale,
        hidden$center)
  large <- length(data) >= collect_min_cells
  if (large) gc(verbose = FALSE)
  path <- list(index = vector("list", k), continuous_L = vector("list", k),
               V = vector("list", k), d = vector("list", k),
               objective = rep(NA_real_, k), converged = logical(k), nb_iter = integer(k),
               rank = rep(NA_integer_, k), finite = logical(k), fitted = 0L)
  absorb <- function(i, fit) {
    path$fitted <<- i
    path$objective[i] <<- fit$objective
    path$converged[i] <<- fit$converged
    path$nb_iter[i] <<- fit$nb_iter
    path$finite[i] <<- fit$finite
    path$rank[i] <<- if (keep && path$finite[i]) {
      as.integer(sum(fit$d > max(lambda[i] * problem$d_max, noise)))
    } else {
      NA_integer_
    }
    path$d[[i]] <<- fit$d
    if (keep) {
      path$index[[i]] <<- fit$index
      path$continuous_L[[i]] <<- fit$continuous_L
      path$V[[i]] <<- fit$V[, seq_len(path$rank[i] %|NA|% 0L), drop = FALSE]
    }
    tick(i)
    isTRUE(visit(i, fit)) && i < k
  }
  list(session = session, penalty = function(i) lambda[i] * problem$d_max, absorb = absorb,
       path = function() path, large = large)
}

# Data of at least this many cells collect garbage between penalty values:
# a full collection costs little beside a run on such data and lowers a
# job's peak memory (the scale suite of the benchmark); on smaller data neither matters much.
collect_min_cells <- 1e6

# Starting L: observed cells at their nearest candidate, missing cells at the
# candidate nearest to their column's median, the usual single imputation;
# a column with no observed cell (possible inside a cross-validation fold)
# starts at the median of its candidates. (Theta starts at zero, where the
# dual of a problem without constraint violations sits.)
start_values <- function(mat, table, continuous = rep(FALSE, ncol(mat))) {
  storage.mode(mat) <- "double"
  list(L = .Call(`_Quvera_start_values`, mat, table, as.logical(continuous)))
}

# Singular value that a direction of the data must exceed to stand out from
# noise of unknown size: omega(beta) times the median singular value of the
# starting matrix (the data with missing cells at their column's median),
# the hard threshold of Gavish and Donoho (2014) for an n x p matrix of
# aspect ratio beta. The rank of a fit counts the singular values of Z above
# both this and the penalty: at large penalties the penalty decides, at
# small ones Z comes close to the discrete L, whose rounding and answer
# noise fill the remaining directions, and the noise threshold keeps only
# the directions that stand out. Both thresholds are fixed or fall along
# the path, so the rank grows as Z's singular values do.
noise_threshold <- function(L) {
  if (!all(is.finite(L))) return(0)
  d <- singular_values(L)
  if (length(d) == 0L) return(0)
  beta <- min(dim(L)) / max(dim(L))
  (0.56 * beta^3 - 0.95 * beta^2 + 1.82 * beta + 1.43) * stats::median(d)
}

# Progress of a path: each penalty value is one step of the progressr
# progressor of the call (see with_progress_steps()), and, with `show`, a
# line on the console naming the fold (if any) and the value, rewritten in
# place so that a long run shows where it is without scrolling.
progress_reporter <- function(show, lambda, what = "") {
  force(lambda)
  function(i) {
    progress_step()
    if (show) {
      message(sprintf("\r%slambda %d/%d (%s)%s", what, i, length(lambda),
                      format(signif(lambda[i], 3)), if (i == length(lambda)) "\n" else ""),
              appendLF = FALSE)
    }
  }
}

# One warning for all runs that stopped at max_iter, and one for runs that
# became numerically unstable, each saying what to change.
warn_not_converged <- function(lambda, converged, control, what = "", finite = TRUE) {
  finite <- rep_len(finite, length(lambda))
  unstable <- sort(unique(lambda[!finite]), decreasing = TRUE)
  if (length(unstable) > 0L) {
    warning(sprintf(paste0("the fit%s became numerically unstable (objective or low-rank ",
                           "estimate not finite) for lambda = %s; its completion is not ",
                           "reliable: lower delta or rho_max, or rescale the data, ",
                           "in vorn_control()"),
                    what, paste(signif(unstable, 3), collapse = ", ")), call. = FALSE)
  }
  bad <- sort(unique(lambda[!converged & finite]), decreasing = TRUE)
  if (length(bad) == 0L) return(invisible())
  warning(sprintf(paste0("the fit%s did not converge within max_iter = %d iterations ",
                         "for lambda = %s; increase max_iter, or loosen conv_tol, ",
                         "in vorn_control()"),
                  what, control$max_iter, paste(signif(bad, 3), collapse = ", ")),
          call. = FALSE)
}
