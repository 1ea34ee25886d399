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

# The folds and the refit of vorn_cv() on the factored solver (see
# admm_cross_validate() for what it returns); `cell_fold`: the fold of
# every observed cell (see fold_of_cells()).
factored_cross_validate <- function(setup, cell_fold) {
  control <- setup$control
  cells <- setup$cells
  nfolds <- max(cell_fold)
  all_lambda <- setup$lambda
  columns <- setup$columns[c("values", "continuous")]
  fold_jobs <- lapply(seq_len(nfolds), function(f) {
    factored_fold_job(cells, cell_fold, f, columns, setup$loss_const, all_lambda, control,
                      sprintf("fold %d/%d, ", f, nfolds))
  })
  cells_count <- prod(as.numeric(setup$dims))
  at_once <- jobs_at_once(control$cores, cells_count, nfolds)
  check_memory(setup$dims, at_once, factored_model, observed = length(cells$value))
  # The refit goes down the path only as far as the folds went: run beside
  # all of them it would go down the whole path, whose smallest penalties,
  # with the largest ranks, cost the most. When the folds do not fill the
  # last round of workers, the refit takes an idle one there, as far as the
  # folds before reached; it is cut afterwards to where all of them did. A
  # path's first values do not depend on how far it goes on, so the fit is
  # the same either way.
  refit <- factored_refit_job(cells, setup$problem, control)
  last <- nfolds %% at_once
  folds <- run_jobs(fold_jobs[seq_len(nfolds - last)], control$cores, cells_count)
  path <- NULL
  if (last > 0L) {
    so_far <- all_lambda[folds_reached(folds)]
    rest <- run_jobs(c(fold_jobs[nfolds - last + seq_len(last)], list(function() refit(so_far))),
                     control$cores, cells_count)
    folds <- c(folds, rest[seq_len(last)])
    path <- rest[[last + 1L]]
  }

  mae <- simplify2array(lapply(folds, `[[`, "mae"))      # lambda x relax x fold
  exact <- simplify2array(lapply(folds, `[[`, "exact"))
  reached <- folds_reached(folds)
  mean_mae <- apply(mae[reached, , , drop = FALSE], c(1, 2), mean)
  relax_at <- which(mean_mae == min(mean_mae), arr.ind = TRUE)[1, 2]
  lambda <- all_lambda[reached]
  path <- if (is.null(path)) with_blas_threads_for(0, refit(lambda)) else
    cut_path(path, length(reached))
  cv_relax <- stats::setNames(as.data.frame(mean_mae), paste0("relax_", relax_grid))
  list(lambda = lambda, path = path, folds = folds,
       mae = matrix(t(mae[reached, relax_at, ]), nfolds),
       exact = matrix(t(exact[reached, relax_at, ]), nfolds),
       relax = relax_grid[relax_at],
       extra = list(cv_relax = cbind(lambda = lambda, cv_relax)))
}

# The penalty values that every fold reached, by their scores at the first
# relaxation.
folds_reached <- function(folds) {
  cv_reached(do.call(rbind, lapply(folds, function(f) f$mae[, 1L])))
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
