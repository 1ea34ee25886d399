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
       exact = exact[, reached, drop = FALSE], relax = NULL,
       extra = list(calibration = fold_calibration(folds, reached),
                    coverage = fold_coverage(folds, reached, lambda)))
}

# The folds' calibration tables added up, per penalty value reached: a list
# of data frames with, per bin of predicted probability, the mean predicted
# probability, the observed frequency and the number of predictions.
fold_calibration <- function(folds, reached) {
  lapply(reached, function(i) {
    total <- Reduce(`+`, lapply(folds, function(f) f$calibration[i, , ]))
    data.frame(predicted = total[, 1] / total[, 3], observed = total[, 2] / total[, 3],
               count = total[, 3])
  })
}

# The share of hidden answers inside their 80 % and 90 % predictive sets,
# and the sets' mean predicted probability (at or above the level: a set
# holds whole candidates), averaged over the folds, per penalty value
# reached. A calibrated model's sets hold the answers as often as their
# probability says.
fold_coverage <- function(folds, reached, lambda) {
  share <- Reduce(`+`, lapply(folds, function(f) f$coverage[reached, , drop = FALSE])) /
    length(folds)
  out <- data.frame(lambda = lambda, share)
  names(out)[-1] <- c(sprintf("set_%d", round(100 * coverage_levels)),
                      sprintf("set_%d_prob", round(100 * coverage_levels)))
  out
}

# The work of a latent fit in the units that decide where jobs run (cells
# of the discrete iteration): each observed cell is drawn and scored in
# every sweep, which costs as much as the iteration on many cells. With 20,
# folds go to forked processes from 10,000 answers: on 800 rows of bfi25
# (20,000 answers) two cores took 2.8 s against one core's 4.1 s, on 200
# rows 0.87 s against 0.84 s.
latent_work <- function(setup) {
  latent_cell_cost * length(setup$problem$lower)
}
latent_cell_cost <- 20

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
  calibration <- array(NA_real_, c(length(lambda), calibration_bins, 3L))
  coverage <- matrix(NA_real_, length(lambda), 2L * length(coverage_levels))
  visit <- function(i, fit) {
    predictive <- latent_predictive(fit, rows, cols)
    predicted <- latent_median(problem, predictive, cols)
    at <- which(ranks == ranks[i])
    mae[at] <<- mean(abs(predicted - truth))
    exact[at] <<- mean(predicted == truth)
    checked <- predictive_checks(problem, predictive, cols, truth)
    for (k in at) calibration[k, , ] <<- checked$calibration
    coverage[at, ] <<- rep(checked$coverage, each = length(at))
    !(control$cv_early_stop && error_levelled_off(unique(mae[seq_len(i)])))
  }
  path <- latent_fit_path(list(lambda = lambda, control = control), problem,
                          tick = progress_reporter(control$progress, lambda, what),
                          visit = visit, keep = FALSE)
  list(mae = mae, exact = exact, converged = path$converged, finite = path$finite,
       calibration = calibration, coverage = coverage)
}

# How well the predictive distributions of a fold's hidden answers (true
# values `truth`, columns `cols`) describe them: per bin of predicted
# probability, the predictions' sum, the answers that took the candidate
# and the count of (answer, candidate) pairs; the share of answers inside
# the smallest set of candidates reaching each level of coverage_levels,
# and those sets' mean probability.
predictive_checks <- function(problem, predictive, cols, truth) {
  calibration <- matrix(0, calibration_bins, 3L)
  inside <- mass <- matrix(0, length(cols), length(coverage_levels))
  for (j in unique(cols)) {
    at <- which(cols == j)
    prob <- latent_probabilities(problem$cuts[[j]], predictive$mean[at], predictive$sd[at])
    hit <- outer(truth[at], problem$candidates[[j]], `==`)
    bin <- pmin(floor(prob * calibration_bins), calibration_bins - 1L) + 1L
    calibration[, 1] <- calibration[, 1] + tabulate_sum(bin, prob)
    calibration[, 2] <- calibration[, 2] + tabulate_sum(bin, hit)
    calibration[, 3] <- calibration[, 3] + tabulate(bin, calibration_bins)
    # Each answer's candidates from the most probable down, all answers in
    # one order (ties stay in candidate order); the set reaching a level is
    # the candidates before the first cumulative sum at or past it.
    k <- ncol(prob)
    by_answer <- order(row(prob), -prob)
    sorted <- matrix(prob[by_answer], ncol = k, byrow = TRUE)
    rank_of_truth <- max.col(matrix(hit[by_answer], ncol = k, byrow = TRUE),
                             ties.method = "first")
    reach <- sorted
    for (c in seq_len(k)[-1L]) reach[, c] <- reach[, c - 1L] + sorted[, c]
    for (l in seq_along(coverage_levels)) {
      size <- pmin(rowSums(reach < coverage_levels[l] - 1e-12) + 1L, k)
      inside[at, l] <- rank_of_truth <= size
      mass[at, l] <- reach[cbind(seq_along(at), size)]
    }
  }
  list(calibration = calibration, coverage = c(colMeans(inside), colMeans(mass)))
}

calibration_bins <- 10L
coverage_levels <- c(0.8, 0.9)

# The sums of `value` per bin, in one pass over the bins.
tabulate_sum <- function(bin, value) {
  by_bin <- split(as.vector(value), factor(bin, levels = seq_len(calibration_bins)))
  vapply(by_bin, sum, numeric(1), USE.NAMES = FALSE)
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
