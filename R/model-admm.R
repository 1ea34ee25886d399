# The discrete ADMM iteration as a completion model (see models.R): the
# dense standardised problem, the path of path.R, and cross-validation with
# the folds on threads (cv-threads.R), in forked processes or one after
# another. A fit keeps L as rows of the candidate table.

admm_model <- list(
  name = "admm",
  losses = loss_names,
  takes = function(loss, cells) TRUE,
  lambda_grid = function(control) default_grid(control, skip_high = TRUE),
  problem = function(setup) {
    list(problem = model_problem(setup$mat, setup$columns$values, setup$loss, setup$loss_const,
                                 setup$control, setup$columns$continuous),
         cells = NULL)
  },
  memory = function(dims, jobs, observed) {
    8 * prod(as.numeric(dims)) * (copies_of_caller + copies_per_job * jobs)
  },
  memory_held = sprintf("%d copies of it", copies_per_job),
  lean = function(setup) setup,
  fit = function(setup, tick) {
    with_blas_threads_for(length(setup$mat), fit_path(setup$problem, setup$lambda, setup$loss,
                                                      setup$control, tick = tick))
  },
  fold_sets = function(setup, observed, fold) {
    lapply(seq_len(max(fold)), function(f) observed[fold == f])
  },
  cross_validate = function(setup, folds, meanwhile = NULL) {
    run_meanwhile(meanwhile)
    admm_cross_validate(setup, folds)
  },
  store = function(setup, path, kept, relax) {
    list(relax = NULL, index = path$index[kept], continuous_L = path$continuous_L[kept],
         U = NULL, d = path$d[kept],
         noise = mapply(function(d, r) noise_variance(setup$problem$x, d[seq_len(r %|NA|% 0L)]),
                        path$d[kept], path$rank[kept]))
  },
  L = function(object, i) if (mixes_at(object, i)) mix_L(object) else admm_L(object, i),
  completion = function(object, i, summary = "median") {
    if (mixes_at(object, i)) mix_L(object, summary) else admm_L(object, i)
  },
  # Only where vorn_cv() mixed in the latent model (see latent-mix.R).
  probabilities = function(object, i) mix_probability_table(object),
  gives_probabilities = function(object, i) mixes_at(object, i),
  predict = function(object, i, y) {
    if (mixes_at(object, i)) mix_predict(object, y) else low_rank_predict(object, i, y)
  }
)

# The completed matrix of path position i from its candidate rows, the
# continuous columns put back on the data's scale.
admm_L <- function(object, i) { # nolint: object_name_linter. L is the matrix's name.
  index <- object$index[[i]]
  table <- object$values
  rows <- as.integer(index)
  L <- table[rows + (rep(seq_len(ncol(table)), each = nrow(index)) - 1L) * nrow(table)]
  dim(L) <- dim(index)
  continuous <- which(is_continuous(object))
  if (length(continuous) > 0L) {
    L[, continuous] <- unstandardise(object$continuous_L[[i]], object$center[continuous],
                                     object$scale[continuous])
  }
  L
}

# The folds (the cells each hides, `hidden`) and the refit on all cells:
# on threads of this process for data up to thread_max_cells, else beside
# each other in forked processes or on the user's future plan, else one
# after another.
admm_cross_validate <- function(setup, hidden) {
  control <- setup$control
  nfolds <- length(hidden)
  all_lambda <- setup$lambda
  cells <- length(setup$mat)

  if (cv_on_threads(control$cores, cells)) {
    check_memory(dim(setup$mat), nfolds + 1L)
    together <- cv_paths_together(setup, hidden)
    folds <- together$folds
    path <- together$path
  } else {
    refit <- function(lambda) {
      fit_path(setup$problem, lambda, setup$loss, control,
               tick = progress_reporter(control$progress, lambda, "all cells, "))
    }
    fold_what <- function(f) sprintf("fold %d/%d, ", f, nfolds)
    # Run in parallel, the refit on all cells goes beside the folds down the
    # whole path and is cut afterwards to where the folds reached; in this
    # process it waits for the folds and stops where they stopped.
    beside <- user_plan_is_set() || use_forks(control$cores, cells)
    check_memory(dim(setup$mat), jobs_at_once(control$cores, cells, nfolds + beside))
    if (beside) {
      fold_jobs <- lapply(seq_len(nfolds), function(f) {
        function() cv_fold_scores(setup, hidden[[f]], fold_what(f))
      })
      jobs <- run_jobs(c(list(function() refit(all_lambda)), fold_jobs), control$cores, cells)
      folds <- jobs[-1]
      path <- jobs[[1]]
    } else {
      # One after another, a fold need not go past the values that an
      # earlier fold reached: the curve keeps only those.
      folds <- with_blas_threads_for(cells, {
        done <- vector("list", nfolds)
        reach <- length(all_lambda)
        for (f in seq_len(nfolds)) {
          done[[f]] <- cv_fold_scores(setup, hidden[[f]], fold_what(f), reach)
          reach <- min(reach, length(done[[f]]$converged))
        }
        done
      })
      path <- NULL
    }
  }

  mae <- score_matrix(folds, "mae")
  exact <- score_matrix(folds, "exact")
  reached <- cv_reached(mae)
  lambda <- all_lambda[reached]
  if (is.null(path)) path <- with_blas_threads_for(cells, refit(lambda))
  list(lambda = lambda, path = cut_path(path, length(reached)), folds = folds,
       mae = mae[, reached, drop = FALSE], exact = exact[, reached, drop = FALSE],
       relax = NULL, extra = NULL)
}
