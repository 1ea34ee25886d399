# vorn_cv() on the factored solver. The folds are masks over the one copy of
# the observed cells, and each job (a fold, or the refit on all cells) is
# built from the cells, the fold numbers and the settings alone, so that a
# worker on another machine receives the compact data and no n x p matrix.

# `fold`: the fold of every observed answer of an item, in column-major
# order (as cv_folds() returns it).
vorn_cv_factored <- function(setup, fold, call) {
  control <- setup$control
  cells <- setup$cells
  nfolds <- max(fold)
  # Continuous columns are in no fold: they inform every fold.
  cell_fold <- integer(length(cells$value))
  cell_fold[!setup$columns$continuous[cell_columns(cells)]] <- fold
  all_lambda <- setup$lambda
  columns <- setup$columns[c("values", "continuous")]
  fold_jobs <- lapply(seq_len(nfolds), function(f) {
    factored_fold_job(cells, cell_fold, f, columns, setup$loss_const, all_lambda, control,
                      sprintf("fold %d/%d, ", f, nfolds))
  })
  cells_count <- length(setup$mat)
  beside <- user_plan_is_set() || use_forks(control$cores, cells_count)
  check_memory(dim(setup$mat), jobs_at_once(control$cores, cells_count, nfolds + beside),
               solver = "factored", observed = length(cells$value))
  refit_job <- factored_refit_job(cells, setup$problem, control)
  jobs <- run_jobs(c(if (beside) list(function() refit_job(all_lambda)), fold_jobs),
                   control$cores, cells_count)
  folds <- if (beside) jobs[-1] else jobs

  mae <- simplify2array(lapply(folds, `[[`, "mae"))      # lambda x relax x fold
  exact <- simplify2array(lapply(folds, `[[`, "exact"))
  reached <- cv_reached(t(matrix(mae[, 1L, ], dim(mae)[1])))
  mean_mae <- apply(mae[reached, , , drop = FALSE], c(1, 2), mean)
  relax_at <- which(mean_mae == min(mean_mae), arr.ind = TRUE)[1, 2]
  relax <- relax_grid[relax_at]
  setup$lambda <- all_lambda[reached]
  path <- if (beside) jobs[[1]] else refit_job(setup$lambda)
  path <- cut_path(path, length(reached))
  warn_cv_not_converged(folds, all_lambda, setup$lambda, path, control)

  fit <- new_vorn(setup, path, call, relax = relax)
  fit$cv <- cv_curve(setup$lambda, matrix(t(mae[reached, relax_at, ]), nfolds),
                     matrix(t(exact[reached, relax_at, ]), nfolds))
  fit$cv_relax <- stats::setNames(as.data.frame(mean_mae), paste0("relax_", relax_grid))
  fit$cv_relax <- cbind(lambda = setup$lambda, fit$cv_relax)
  fit[chosen_lambda_names] <- cv_choice(fit$cv)[chosen_lambda_names]
  fit$lambda_chosen <- fit$lambda_min
  fit$nfolds <- nfolds
  class(fit) <- c("vorn_cv", "vorn")
  fit
}

# A fold's job, closed over what it needs only.
factored_fold_job <- function(cells, cell_fold, f, columns, loss_const, lambda, control, what) {
  # Forced here: a promise would keep the caller's frame, and with it the
  # data matrix, in the job's environment.
  force_all(cells, cell_fold, f, columns, loss_const, lambda, control, what)
  function() cv_fold_factored(cells, cell_fold, f, columns, loss_const, lambda, control, what)
}

# The refit on all cells as a function of its penalty values.
factored_refit_job <- function(cells, problem, control) {
  force_all(cells, problem, control)
  function(lambda) {
    fit_path_factored(cells, problem, lambda, control,
                      tick = progress_reporter(control$progress, lambda, "all cells, "))
  }
}

force_all <- function(...) invisible(list(...))
