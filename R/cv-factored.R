# vorn_cv() on the factored solver. The folds are masks over the one copy of
# the observed cells, and each job (a fold, or the refit on all cells) is
# built from the cells, the fold numbers and the settings alone, so that a
# worker on another machine receives the compact data and no n x p matrix.

# The fold of every observed cell, in the cells' order, from `fold`, the fold
# of every observed answer of an item in column-major order (as cv_folds()
# returns it). Continuous columns are in no fold (0): they inform every fold.
fold_of_cells <- function(cells, fold, continuous) {
  cell_fold <- integer(length(cells$value))
  by_column <- cell_column_order(cells)
  cell_fold[by_column[!continuous[cells$col[by_column] + 1L]]] <- fold
  cell_fold
}

# `cell_fold`: the fold of every observed cell (see fold_of_cells());
# `dims`: the data's n and p.
vorn_cv_factored <- function(setup, cell_fold, dims, call) {
  control <- setup$control
  cells <- setup$cells
  nfolds <- max(cell_fold)
  all_lambda <- setup$lambda
  columns <- setup$columns[c("values", "continuous")]
  fold_jobs <- lapply(seq_len(nfolds), function(f) {
    factored_fold_job(cells, cell_fold, f, columns, setup$loss_const, all_lambda, control,
                      sprintf("fold %d/%d, ", f, nfolds))
  })
  cells_count <- prod(as.numeric(dims))
  check_memory(dims, jobs_at_once(control$cores, cells_count, nfolds),
               solver = "factored", observed = length(cells$value))
  # The refit waits for the folds and stops where they stopped: run beside
  # them it would go down the whole path, whose smallest penalties, with the
  # largest ranks, cost the most.
  folds <- run_jobs(fold_jobs, control$cores, cells_count)

  mae <- simplify2array(lapply(folds, `[[`, "mae"))      # lambda x relax x fold
  exact <- simplify2array(lapply(folds, `[[`, "exact"))
  reached <- cv_reached(t(matrix(mae[, 1L, ], dim(mae)[1])))
  mean_mae <- apply(mae[reached, , , drop = FALSE], c(1, 2), mean)
  relax_at <- which(mean_mae == min(mean_mae), arr.ind = TRUE)[1, 2]
  relax <- relax_grid[relax_at]
  setup$lambda <- all_lambda[reached]
  path <- with_blas_threads_for(0, factored_refit_job(cells, setup$problem, control)(setup$lambda))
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
  function() {
    with_blas_threads_for(0, cv_fold_factored(cells, cell_fold, f, columns, loss_const, lambda,
                                              control, what))
  }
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
