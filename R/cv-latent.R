# Cross-validation of the latent model: each fold fits the path on the
# answers it leaves, with thresholds read off those answers alone, and
# scores its hidden answers by the candidates that hold their predictive
# medians. The folds keep the full data's number of factors per penalty
# value, so that a position of the curve is one model.
#
# The folds and the refit on all answers go down the path together, one
# number of factors at a time: each step runs the next fit of every one of
# them (side by side where jobs run in parallel), and the folds' mean error
# then decides whether the path goes on. The curve covers what every fold
# reached, so a fold that went further alone would only spend time; and
# the refit ends where the folds end. Each fold and the refit draw from a
# random stream of their own, carried from step to step, so the fits do
# not depend on where the steps ran, nor on how many were run at once.
# `meanwhile()`, another model's work, runs once beside the first step's
# sweeps where they run on threads, else just before them.
#
# The refit's steps run their burn-in alone: the next step starts from the
# model and scores it leaves. Once the curve is known, the fits that the
# completion blends (see latent_blend()) run their averaging sweeps, and
# the others keep what those sweeps need for a completion that asks for
# them later (see with_latent_moments()); with `average` FALSE none do.
latent_cross_validate <- function(setup, hidden, meanwhile = NULL, average = TRUE) {
  control <- setup$control
  nfolds <- length(hidden)
  lambda <- setup$lambda
  ranks <- rank_of_lambda(lambda, setup$problem$ranks)
  distinct <- unique(ranks)
  # The refit's stream comes first, then the folds'.
  seeds <- job_seeds(nfolds + 1L)
  folds <- lapply(hidden, function(cells) latent_fold(setup, cells))
  refit_problem <- setup$problem
  refit_problem$average <- 0L
  problems <- c(list(refit_problem), lapply(folds, `[[`, "problem"))
  rm(refit_problem)
  states <- Map(function(problem, seed) c(latent_start(problem), list(seed = seed)),
                problems, seeds)
  # This process holds every fold's problem and state between the steps.
  check_memory(dim(setup$mat), length(problems), model = latent_model,
               observed = length(setup$problem$lower))
  # On this machine the steps' sweeps run on threads; on a plan the user
  # set, or on one core, each step is a job of run_jobs().
  on_threads <- control$cores > 1L && !user_plan_is_set()
  tick <- progress_reporter(control$progress, lambda, "cross-validation, ")
  refits <- list()
  scores <- vector("list", nfolds)
  for (k in seq_along(distinct)) {
    # The other model's work goes beside the first sweeps.
    beside <- if (distinct[k] > 0L) meanwhile
    if (!is.null(beside)) meanwhile <- NULL
    done <- if (on_threads) {
      # The folds' fits are checked on their threads.
      steps <- latent_steps_together(problems, states, distinct[k], control$cores,
                                     c(list(NULL), lapply(folds, `[[`, "checks")),
                                     meanwhile = beside)
      c(steps[1L], Map(function(step, fold) {
        list(state = step$state, scores = latent_fold_score(fold, step$fit))
      }, steps[-1L], folds))
    } else {
      run_meanwhile(beside)
      run_jobs(lapply(seq_along(problems), function(j) {
        function() {
          latent_job_step(problems[[j]], states[[j]], distinct[k],
                          if (j > 1L) folds[[j - 1L]])
        }
      }), control$cores, 0)
    }
    states <- lapply(done, `[[`, "state")
    refits[[k]] <- done[[1L]]$fit
    for (f in seq_len(nfolds)) scores[[f]][[k]] <- done[[f + 1L]]$scores
    for (i in which(ranks == distinct[k])) tick(i)
    curve <- vapply(seq_len(k), function(s) {
      mean(vapply(scores, function(fold) fold[[s]]$mae, numeric(1)))
    }, numeric(1))
    if (control$cv_early_stop && error_levelled_off(curve)) break
  }
  # A path without factors has no sweeps to go beside.
  run_meanwhile(meanwhile)
  reached <- seq_len(max(which(ranks == distinct[length(refits)])))
  at <- match(ranks[reached], distinct)
  fold_results <- lapply(scores, latent_fold_result, at = at, size = length(lambda))
  mae <- score_matrix(fold_results, "mae")[, reached, drop = FALSE]
  exact <- score_matrix(fold_results, "exact")[, reached, drop = FALSE]
  # The folds' fits had this share of the refit's answers.
  share <- mean(vapply(folds, function(f) length(f$problem$lower), numeric(1))) /
    length(setup$problem$lower)
  for (k in seq_along(refits)) {
    refits[[k]]$spread <- latent_spread(Reduce(`+`, lapply(scores, function(fold) {
      fold[[k]]$log_score
    })), share)
  }
  if (average) {
    used <- unique(at[latent_completion_positions(lambda[reached], ranks[reached], mae, exact)])
    refits[used] <- latent_averaged(setup$problem, refits[used],
                                    if (on_threads) control$cores else 1L)
  }
  path <- latent_path_of(refits, ranks, setup$problem$n)
  list(lambda = lambda[reached], path = path, folds = fold_results, mae = mae,
       exact = exact, relax = NULL,
       extra = list(calibration = fold_calibration(fold_results, reached),
                    coverage = fold_coverage(fold_results, reached, lambda[reached])))
}

# The penalty value a latent fit completes with: the one of most factors
# whose folds' errors exceed those of the least mean error by at most
# latent_flat_se standard errors of the paired difference (each fold
# scores both on the same hidden answers). Past its bend the curve is flat
# within the noise of the draws, and the folds, fitted on fewer answers
# than the refit, find the bend early: on the tuning questionnaires'
# held-out answers the far end of the flat stretch did better than its
# least point. Where the curve rises steadily past the bend, as on data of
# an exact number of factors, the paired differences stop the stretch
# there (bench/README.md, Findings).
latent_chosen_lambda <- function(cv, fold_mae) {
  excess <- fold_mae - fold_mae[, which.min(cv$mae)]
  spread <- column_se(excess)
  # One fold gives no spread: the least point alone is within none.
  spread[!is.finite(spread)] <- 0
  cv$lambda[max(which(colMeans(excess) <= latent_flat_se * spread))]
}

latent_flat_se <- 1.5

# The path positions the default completion blends (see latent_blend()),
# from the folds' errors `mae` and `exact` over the positions' penalty
# values `lambda` and numbers of factors `counts`: the chosen position
# first, as vorn_cv() chooses it.
latent_completion_positions <- function(lambda, counts, mae, exact) {
  curve <- cv_curve(lambda, mae, exact)
  chosen <- match(latent_chosen_lambda(curve, mae), lambda)
  latent_blend_positions(counts, curve$mae, chosen)
}

# One step of a fold or of the refit in its own random stream: the fit with
# `rank` factors from `state`, and the state after it. A fold's fit is
# scored here and only its scores go back; the refit's goes back whole.
latent_job_step <- function(problem, state, rank, fold = NULL) {
  with_job_seed(state$seed, {
    step <- latent_step(problem, state[c("model", "value")], rank)
    step$state$seed <- get(".Random.seed", envir = globalenv())
    if (is.null(fold)) {
      step
    } else {
      list(state = step$state, scores = latent_fold_score(fold, step$fit))
    }
  })
}

# A fold's scores per penalty value: the scores of its steps (`at`, the
# step of each value reached) spread over the `size` values of the path,
# NA past the values reached.
latent_fold_result <- function(steps, at, size) {
  pick <- function(name) lapply(steps[at], `[[`, name)
  pad <- function(values) c(values, rep(NA_real_, size - length(values)))
  calibration <- array(NA_real_, c(size, calibration_bins, 3L))
  coverage <- matrix(NA_real_, size, 3L * length(coverage_levels))
  for (i in seq_along(at)) {
    calibration[i, , ] <- steps[[at[i]]]$calibration
    coverage[i, ] <- steps[[at[i]]]$coverage
  }
  list(mae = pad(unlist(pick("mae"))), exact = pad(unlist(pick("exact"))),
       converged = rep(TRUE, length(at)), finite = unlist(pick("finite")),
       calibration = calibration, coverage = coverage)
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
                      sprintf("set_%d_prob", round(100 * coverage_levels)),
                      sprintf("set_%d_randomised", round(100 * coverage_levels)))
  out
}

# One fold of latent_cross_validate(): its cells `hidden` hidden, the
# latent problem of the answers left, with the full data's numbers of
# factors, and the hidden answers' rows, columns and values.
latent_fold <- function(setup, hidden) {
  train <- setup$mat
  train[hidden] <- NA
  problem <- latent_problem(train, setup$columns$values, setup$columns$continuous)
  rm(train)
  problem$ranks <- setup$problem$ranks
  problem$burn <- latent_fold_burn
  problem$burn_warm <- latent_fold_burn_warm
  problem$average <- latent_fold_average
  n <- nrow(setup$mat)
  rows <- as.integer((hidden - 1L) %% n + 1L)
  cols <- as.integer((hidden - 1L) %/% n + 1L)
  truth <- as.double(setup$mat[hidden])
  list(problem = problem, rows = rows, cols = cols, truth = truth,
       checks = latent_check_inputs(problem, rows, cols, truth))
}

# What the native checks of hidden answers (cells `rows`, `cols`, values
# `truth`) read, in the order `_Quvera_latent_sweeps_together` takes a
# fold's checks.
latent_check_inputs <- function(problem, rows, cols, truth) {
  list(as.integer(rows), as.integer(cols), as.double(truth), lapply(problem$cuts, as.double),
       lapply(problem$candidates, as.double), as.logical(problem$continuous),
       as.double(problem$center), as.double(problem$scale), coverage_levels, calibration_bins,
       latent_spreads)
}

# The factors of the predictive normals' standard deviations at which the
# folds score their hidden answers' log probabilities (see latent_spread()).
latent_spreads <- c(1, 1.12, 1.25)

# The spread of a fit's predictive normals: the factor of their standard
# deviations under which the folds' hidden answers are most probable, from
# the folds' summed log probabilities `log_score` at latent_spreads (the
# vertex of the parabola through them, from 1 to latent_spread_max). A fit
# of many factors on few respondents fits its answers too closely, and its
# predictive normals come out too narrow: on the tuning questionnaires'
# held-out answers the randomised 80 % sets held 77 % of the answers on
# Athenstaedt and big5.100.adjectives (bench/README.md, Findings). The
# variance such a fit misses falls with the answers it fits: the folds'
# fits, with `share` of the refit's answers, miss more, and the refit's
# spread squared exceeds 1 by `share` times the folds'. The spread never
# narrows a fit.
latent_spread <- function(log_score, share = 1) {
  x <- latent_spreads
  if (length(log_score) != length(x) || !all(is.finite(log_score))) return(1)
  coef <- solve(cbind(1, x, x^2), log_score)
  folds <- if (!all(is.finite(coef)) || coef[3] >= 0) {
    x[which.max(log_score)]
  } else {
    min(max(-coef[2] / (2 * coef[3]), 1), latent_spread_max)
  }
  sqrt(1 + share * (folds^2 - 1))
}

latent_spread_max <- 1.5

# A fold's fit scored on its hidden answers: the error of the candidates
# holding their predictive medians, the share of them exact, and the checks
# of the predictive distributions (see predictive_checks()).
latent_fold_score <- function(fold, fit) {
  # A fit checked on its thread brings its checks along.
  checked <- fit$checks %||% predictive_checks(
    fold$problem, latent_predictive(fit, fold$rows, fold$cols), fold$cols, fold$truth
  )
  predicted <- checked$median
  list(mae = mean(abs(predicted - fold$truth)), exact = mean(predicted == fold$truth),
       finite = all(is.finite(fit$B)), calibration = checked$calibration,
       coverage = checked$coverage, log_score = checked$log_score)
}

# How well the predictive distributions of a fold's hidden answers (true
# values `truth`, columns `cols`) describe them: per bin of predicted
# probability, the predictions' sum, the answers that took the candidate
# and the count of (answer, candidate) pairs; the share of answers inside
# the smallest set of candidates reaching each level of coverage_levels,
# those sets' mean probability, and the share inside the randomised sets
# (which hold their last candidate with the chance that brings them to the
# level exactly). Also each answer's predictive median. Every fold checks
# its answers at every step of the path: the checks are native.
predictive_checks <- function(problem, predictive, cols, truth) {
  inputs <- latent_check_inputs(problem, integer(0), cols, truth)
  do.call(.Call, c(list(`_Quvera_latent_checks`, as.double(predictive$mean),
                        as.double(predictive$sd), as.double(predictive$careless)), inputs[-1L]))
}

calibration_bins <- 10L
coverage_levels <- c(0.8, 0.9)

# The folds' mean error has levelled off when its last three values come
# within 0.2 % of the least value before them or above it: past its bend the
# curve of the latent model stays flat, within the noise of its draws,
# rather than turning upward as the discrete iteration's does
# (bench/README.md, Findings).
error_levelled_off <- function(mae) {
  n <- length(mae)
  n >= 5L && min(mae[(n - 2L):n]) > (1 - 0.002) * min(mae[seq_len(n - 3L)])
}
