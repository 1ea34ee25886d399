# Cross-validation of the latent model: each fold fits the path on the
# answers it leaves, with thresholds read off those answers alone, and
# scores its hidden answers by the candidates that hold their predictive
# medians. The folds keep the full data's number of factors per penalty
# value, so that a position of the curve is one model. Each fold draws from
# a random stream of its own, so the scores do not depend on where the folds
# ran.
latent_cross_validate <- function(setup, hidden) {
  control <- setup$control
  nfolds <- length(hidden)
  # The refit's stream comes first, then the folds', wherever they run.
  seeds <- job_seeds(nfolds + 1L)
  folds <- lapply(seq_len(nfolds), function(f) {
    function() {
      with_job_seed(seeds[[f + 1L]],
                    latent_fold_scores(setup, hidden[[f]], sprintf("fold %d/%d, ", f, nfolds)))
    }
  })
  refit <- function(lambda) {
    function() {
      with_job_seed(seeds[[1L]], latent_fit_path(
        list(lambda = lambda, control = control), setup$problem,
        tick = progress_reporter(control$progress, lambda, "all cells, ")))
    }
  }
  work <- latent_work(setup)
  # Run in parallel, the refit goes beside the folds down the whole path and
  # is cut to where they reached; in this process it waits for them. A path
  # cut short draws what the first part of the whole path draws, so both
  # give the same fit.
  beside <- jobs_at_once(control$cores, work, nfolds + 1L) > 1L
  jobs <- if (beside) c(list(refit(setup$lambda)), folds) else folds
  check_memory(dim(setup$mat), jobs_at_once(control$cores, work, length(jobs)),
               model = latent_model, observed = length(setup$problem$lower))
  done <- run_jobs(jobs, control$cores, work)
  folds <- if (beside) done[-1] else done
  mae <- score_matrix(folds, "mae")
  exact <- score_matrix(folds, "exact")
  reached <- cv_reached(mae)
  lambda <- setup$lambda[reached]
  path <- if (beside) cut_path(done[[1]], length(reached)) else refit(lambda)()
  list(lambda = lambda, path = path, folds = folds, mae = mae[, reached, drop = FALSE],
       exact = exact[, reached, drop = FALSE], relax = NULL, extra = NULL)
}

# The work of a latent fit in the units that decide where jobs run (cells
# of the discrete iteration): each observed cell is drawn and scored in
# every sweep, which costs as much as the iteration on many cells.
latent_work <- function(setup) {
  latent_cell_cost * length(setup$problem$lower)
}
latent_cell_cost <- 50

# One fold of latent_cross_validate(): its cells `hidden` hidden, the path
# fitted on the rest and scored after each number of factors, until its
# error has levelled off (see error_levelled_off()).
latent_fold_scores <- function(setup, hidden, what) {
  control <- setup$control
  train <- setup$mat
  train[hidden] <- NA
  problem <- latent_problem(train, setup$columns$values, setup$columns$continuous)
  rm(train)
  problem$ranks <- setup$problem$ranks
  n <- nrow(setup$mat)
  rows <- (hidden - 1L) %% n + 1L
  cols <- (hidden - 1L) %/% n + 1L
  truth <- setup$mat[hidden]
  lambda <- setup$lambda
  ranks <- rank_of_lambda(lambda, problem$ranks)
  mae <- exact <- rep(NA_real_, length(lambda))
  visit <- function(i, fit) {
    predicted <- latent_median(problem, latent_predictive(fit, rows, cols), cols)
    at <- which(ranks == ranks[i])
    mae[at] <<- mean(abs(predicted - truth))
    exact[at] <<- mean(predicted == truth)
    !(control$cv_early_stop && error_levelled_off(unique(mae[seq_len(i)])))
  }
  path <- latent_fit_path(list(lambda = lambda, control = control), problem,
                          tick = progress_reporter(control$progress, lambda, what),
                          visit = visit)
  list(mae = mae, exact = exact, converged = path$converged, finite = path$finite)
}

# A latent fold's error has levelled off when its last three values come
# within 0.2 % of the least value before them or above it: past its bend the
# curve of the latent model stays flat, within the noise of its draws,
# rather than turning upward as the discrete iteration's does
# (bench/README.md, Findings).
error_levelled_off <- function(mae) {
  n <- length(mae)
  n >= 5L && min(mae[(n - 2L):n]) > (1 - 0.002) * min(mae[seq_len(n - 3L)])
}
