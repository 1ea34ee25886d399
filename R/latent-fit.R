# The ordinal latent model (see src/latent_model.cpp): each item's answers
# are a latent normal score cut at thresholds read off the item's
# distribution of answers, and the scores of a respondent follow a factor
# model. An answer on a rating scale is then what it is, an ordered
# category, not a number: the gaps between categories, and how much of the
# scale's spread an answer carries, come from the data. A fit along the
# path has one factor more at each step; each missing answer gets a
# predictive distribution over its item's candidates.

# Sweeps of one fit: the first `latent_burn` re-estimate the model from the
# drawn scores, each with `latent_em_rounds` rounds of EM; the
# `latent_average` after them hold it and average. A fit warm-started from
# the fit of one factor fewer needs fewer sweeps to settle. A burn-in of 6
# sweeps from the start rather than 10, and two rounds of EM rather than
# three, left the held-out error of the tuning questionnaires'
# completions where it was (bench/README.md, Findings).
latent_burn <- 6L
latent_burn_warm <- 5L
latent_average <- 6L
latent_em_rounds <- 2L
# The folds of the cross-validation only rank the numbers of factors, and
# need fewer sweeps for that than the fit they choose: a burn-in of five
# sweeps from the start, two warm-started, and three averaged.
latent_fold_burn <- 5L
latent_fold_burn_warm <- 2L
latent_fold_average <- 3L

# The share of careless answers a fit starts from: answers given at random
# among the item's candidates, which the model then reads as saying nothing
# of the respondent's score (see answer_score() in src/latent_model.cpp).
# The burn-in estimates the share from there.
latent_careless_start <- 0.01

# Most factors a path reaches by default, and the counts of its default
# path: every third count up to 12, then wider steps, where the error's
# curve flattens (bench/README.md, Findings).
latent_rank_max <- 20L
latent_default_ranks <- c(0L, 3L, 6L, 9L, 12L, 16L, 20L)

# An item's thresholds from the counts of its candidates' answers: the
# normal quantiles of the cumulative shares, -Inf and Inf at the ends, so
# that category k of the item is the interval (cuts[k], cuts[k + 1]). A
# candidate nobody chose gets an empty interval. The shares count one
# answer more than there are, which keeps the top threshold finite.
latent_cut_points <- function(counts) {
  k <- length(counts)
  share <- cumsum(counts) / (sum(counts) + 1)
  c(-Inf, stats::qnorm(share[-k]), Inf)
}

# The latent problem of the data matrix `mat` (the modelled columns on the
# candidates' scale, NA where missing): per item its sorted candidates and
# thresholds; per observed cell, row by row, the interval of its score
# (a continuous column's standardised value is its score, an interval of
# one point) and its starting score, the interval's mean under the
# standard normal. `center` and `scale` standardise the continuous columns
# and leave the items as they are. New rows take a fit's `cuts`,
# `candidates`, `center` and `scale`.
latent_problem <- function(mat, table, continuous, cuts = NULL, candidates = NULL,
                           center = NULL, scale = NULL) {
  cells <- observed_cells(mat)
  margins <- if (is.null(cuts)) {
    latent_margins(cells, table, continuous)
  } else {
    list(cuts = cuts, candidates = candidates, center = center, scale = scale)
  }
  # The starting scores take the place of the answers.
  intervals <- .Call(`_Quvera_latent_intervals`, cells, margins$cuts,
                     lapply(margins$candidates, as.double), as.logical(continuous),
                     as.double(margins$center), as.double(margins$scale))
  cells$value <- intervals$start
  groups <- pattern_groups(is.na(mat))
  sizes <- ifelse(continuous, 0, lengths(margins$candidates))
  c(list(cells = cells, lower = intervals$lower, upper = intervals$upper,
         sizes = as.double(sizes), label = group_labels(groups, nrow(mat)),
         groups = length(groups), continuous = continuous, n = nrow(mat), p = ncol(mat)),
    margins[c("cuts", "candidates", "center", "scale")])
}

# What latent_problem() reads off the observed cells `cells` of the data
# before their intervals: per column its candidates and, for an item, its
# thresholds, or for a continuous column its centre and scale; and the
# count of answers.
latent_margins <- function(cells, table, continuous) {
  p <- cells$p
  candidates <- lapply(seq_len(p), function(j) sort(unique(table[, j])))
  counts <- .Call(`_Quvera_latent_counts`, cells, lapply(candidates, as.double),
                  as.logical(continuous))
  out <- list(cuts = vector("list", p), candidates = candidates, center = rep(0, p),
              scale = rep(1, p), answers = length(cells$col))
  moments <- if (any(continuous)) .Call(`_Quvera_cell_moments`, cells, NULL, 0L)
  for (j in seq_len(p)) {
    if (continuous[j]) {
      out$center[j] <- moments$mean[j]
      spread <- moments$sd[j]
      out$scale[j] <- if (is.finite(spread) && spread > 0) spread else 1
    } else {
      out$cuts[j] <- list(latent_cut_points(counts[[j]]))
    }
  }
  out
}

# The drawn scores as a dense matrix, NA where missing.
latent_scores <- function(problem, value = problem$cells$value) {
  cells <- problem$cells
  out <- matrix(NA_real_, problem$p, problem$n)
  out[cbind(cells$col + 1L, rep(seq_len(problem$n), diff(cells$row_start)))] <- value
  t(out)
}

# The penalty scale of the latent problem and the rank of each relative
# penalty: the singular values of the starting scores (missing at zero),
# of which a penalty lambda keeps those above lambda * d_max. The default
# path has one value per count of latent_default_ranks up to `most`: the
# relative size of the first singular value it leaves out.
latent_ranks <- function(problem, most) {
  scores <- latent_scores(problem)
  scores[is.na(scores)] <- 0
  d <- svd(scores, nu = 0, nv = 0)$d
  most <- min(most, max_identified_factors(problem$p), length(d) - 1L)
  counts <- unique(pmin(latent_default_ranks, most))
  list(d = d, d_max = d[1], most = most, lambda = d[counts + 1L] / d[1])
}

# The number of factors of each relative penalty.
rank_of_lambda <- function(lambda, ranks) {
  pmin(vapply(lambda, function(l) sum(ranks$d > l * ranks$d_max * (1 + 1e-12)), integer(1)),
       ranks$most)
}

# One fit of the latent model from `model` (mu, B, psi) and the scores
# `value` of the cells: its model, its last scores, and per row the mean and
# second moment of the factors' posterior (see `_Quvera_latent_sweeps`).
latent_sweeps <- function(problem, model, value, burn,
                          average = problem$average %||% latent_average) {
  # Its linear systems are r + 1 wide: BLAS threads would only contend.
  with_one_blas_thread(
    do.call(.Call, c(list(`_Quvera_latent_sweeps`),
                     latent_sweep_arguments(problem, model, value, burn, average)))
  )
}

# The arguments of `_Quvera_latent_sweeps` for one fit, in its order.
latent_sweep_arguments <- function(problem, model, value, burn,
                                   average = problem$average %||% latent_average) {
  cells <- problem$cells
  cells$value <- value
  B <- model$B
  storage.mode(B) <- "double"
  list(cells, problem$lower, problem$upper, problem$label, problem$groups,
       as.double(model$mu), B, as.double(model$psi), as.integer(burn + average),
       as.integer(burn), problem$em_rounds %||% latent_em_rounds, problem$sizes,
       as.double(model$careless %||% latent_careless_start))
}

# The latent path over `ranks` (increasing numbers of factors): each fit
# starts from the one before with a factor added (see latent_step()).
# After each, `visit(k, fit)` gets it and returns whether to go on. Without
# `keep`, the fits kept drop the rows' posterior moments once visited: a
# fold needs only its scores.
latent_path <- function(problem, ranks, visit = function(k, fit) TRUE,
                        tick = function(k) NULL, keep = TRUE) {
  state <- latent_start(problem)
  fits <- list()
  for (k in seq_along(ranks)) {
    step <- latent_step(problem, state, ranks[k])
    state <- step$state
    fit <- step$fit
    tick(k)
    go_on <- visit(k, fit)
    if (!keep) fit[c("mean", "second")] <- list(NULL)
    fits[[k]] <- fit
    if (!go_on) break
  }
  fits
}

# Where a latent path starts: the model without factors fitted to the
# starting scores, and those scores.
latent_start <- function(problem) {
  value <- problem$cells$value
  moments <- .Call(`_Quvera_cell_moments`, problem$cells, NULL, 0L)
  model <- list(mu = moments$mean, B = matrix(0, problem$p, 0L),
                psi = pmax(moments$sd^2, least_variance))
  model$psi[!is.finite(model$psi)] <- 1
  list(model = model, value = value)
}

# One step of a latent path: the fit with `rank` factors from `state` (the
# model and drawn scores the step before left), and the state it leaves.
latent_step <- function(problem, state, rank) {
  begun <- latent_step_begin(problem, state, rank)
  if (rank == 0L) return(latent_step_end(begun, latent_independent(problem, begun$model)))
  fit <- latent_sweeps(problem, begun$model, begun$value, begun$burn)
  latent_step_end(begun, fit, if (defers_averaging(problem)) stats::runif(2L))
}

# Whether the fits of `problem` run their burn-in alone and leave the
# averaging sweeps for later (see latent_averaged()): the refit of the
# cross-validation, whose moments only the completions' counts of factors
# need.
defers_averaging <- function(problem) identical(problem$average, 0L)

# The fits of `fits` whose averaging was left for later, averaged now: from
# the model and scores their burn-in left, with the seed drawn for them, the
# latent_average sweeps that hold the model, on up to `threads` threads
# (the moments are those the fit would have had with its own averaging
# seed). `problem` is the problem the fits were fitted to.
latent_averaged <- function(problem, fits, threads) {
  pending <- which(vapply(fits, function(f) !is.null(f$pending), logical(1)))
  if (length(pending) == 0L) return(fits)
  arguments <- lapply(fits[pending], function(fit) {
    c(latent_sweep_arguments(problem, fit, fit$pending$value, burn = 0L,
                             average = latent_average),
      list(fit$pending$seed, NULL))
  })
  done <- with_one_blas_thread(
    .Call(`_Quvera_latent_sweeps_together`, arguments, as.integer(threads))
  )
  for (k in seq_along(pending)) {
    fit <- fits[[pending[k]]]
    fit[c("mean", "second")] <- done[[k]][c("mean", "second")]
    fit$pending <- NULL
    fits[[pending[k]]] <- fit
  }
  fits
}

# What a step's fit starts from: the model with the factors it lacks added,
# the scores, and the burn-in, shorter when warm-started from factors
# already fitted.
latent_step_begin <- function(problem, state, rank) {
  model <- state$model
  value <- state$value
  warm <- ncol(model$B) > 0L
  if (ncol(model$B) < rank) {
    # Adding factors moves neither the scores nor their means: one
    # cross-product serves every factor added.
    gram <- .Call(`_Quvera_latent_gram`, problem$cells, as.double(value), as.double(model$mu))
    per_item <- answers_per_item(problem$n, problem$p, length(value))
    model <- with_factors_added(model, gram, per_item, rank - ncol(model$B))
  }
  list(model = model, value = value,
       burn = if (warm) problem$burn_warm %||% latent_burn_warm else problem$burn %||% latent_burn,
       rank = rank)
}

# A step's fit and the state it leaves for the next. A fit whose averaging
# is left for later (`average_seed` given, see defers_averaging()) keeps
# its last scores and that seed as `pending` in place of the moments.
latent_step_end <- function(begun, fit, average_seed = NULL) {
  state <- list(model = fit[intersect(c("mu", "B", "psi", "careless"), names(fit))],
                value = fit$value)
  if (!is.null(average_seed)) {
    fit[c("mean", "second")] <- NULL
    fit$pending <- list(value = fit$value, seed = average_seed)
  }
  fit$value <- NULL
  fit$rank <- begun$rank
  list(fit = fit, state = state)
}

# The steps to `rank` factors of several paths (their problems and states,
# each state with the `seed` of its random stream) at once, their sweeps
# side by side on up to `threads` threads. The seed of each path's sweeps
# (and of its averaging, where that is left for later) is drawn from its
# stream here, as its step alone would draw them, so that each step gives
# what it gives alone. A path with `checks` (a fold's, see
# latent_check_inputs()) has its fit checked on its thread, and its fit then
# holds the checks in place of the rows' moments. `meanwhile()`, if given,
# runs on R's thread while the sweeps run on threads of their own: the
# cores then share R's work too. Returns per path its step, its state
# carrying the stream on.
latent_steps_together <- function(problems, states, rank, threads,
                                  checks = vector("list", length(problems)),
                                  meanwhile = NULL) {
  begun <- Map(latent_step_begin, problems, states, rank)
  average_seeds <- vector("list", length(problems))
  if (rank == 0L) {
    fits <- Map(function(problem, b) latent_independent(problem, b$model), problems, begun)
    seeds <- lapply(states, `[[`, "seed")
  } else {
    drawn <- Map(function(problem, state, b, check) {
      arguments <- latent_sweep_arguments(problem, b$model, b$value, b$burn)
      with_job_seed(state$seed, {
        sweep_seed <- stats::runif(2L)
        average_seed <- if (defers_averaging(problem)) stats::runif(2L)
        list(arguments = c(arguments, list(sweep_seed, check)), average_seed = average_seed,
             seed = get(".Random.seed", envir = globalenv()))
      })
    }, problems, states, begun, checks)
    seeds <- lapply(drawn, `[[`, "seed")
    average_seeds <- lapply(drawn, `[[`, "average_seed")
    arguments <- lapply(drawn, `[[`, "arguments")
    fits <- if (is.null(meanwhile)) {
      .Call(`_Quvera_latent_sweeps_together`, arguments, as.integer(threads))
    } else {
      sweeps_beside(arguments, threads, meanwhile)
    }
  }
  Map(function(b, fit, seed, average_seed) {
    step <- latent_step_end(b, fit, average_seed)
    step$state$seed <- seed
    step
  }, begun, fits, seeds, average_seeds)
}

# The sweeps of `arguments` (as `_Quvera_latent_sweeps_together` takes
# them) on `threads` threads of their own while `meanwhile()` runs here; an
# error or interrupt in it stops them.
sweeps_beside <- function(arguments, threads, meanwhile) {
  handle <- .Call(`_Quvera_latent_sweeps_begin`, arguments, as.integer(threads))
  finished <- FALSE
  on.exit(if (!finished) .Call(`_Quvera_latent_sweeps_end`, handle, FALSE))
  meanwhile()
  finished <- TRUE
  .Call(`_Quvera_latent_sweeps_end`, handle, TRUE)
}

# The model without factors: each score on its own, N(mu_j, psi_j), fitted
# to the starting scores.
latent_independent <- function(problem, model) {
  fit <- factor_em(problem$cells, model, iterations = 1L)
  c(fit, list(value = problem$cells$value, mean = matrix(0, problem$n, 0L),
              second = matrix(0, problem$n, 0L)))
}

# The predictive normal of the scores of cells (`rows`, `cols`): mean
# mu_j + b_j' m_i and variance psi_j + b_j' Q_i b_j, with m_i and Q_i the
# row's average posterior mean and second moment; and the fit's share of
# careless answers, which the answers' predictive distributions mix in.
latent_predictive <- function(fit, rows, cols) {
  B <- fit$B
  storage.mode(B) <- "double"
  r <- ncol(B)
  n <- if (r > 0L) nrow(fit$mean) else max(c(0L, rows))
  mean <- if (r > 0L) fit$mean else matrix(0, n, 0L)
  second <- if (r > 0L) fit$second else matrix(0, n, 0L)
  # Coercing moments that are doubles already would copy them on every
  # call, once per column of a completion.
  if (!is.double(mean)) storage.mode(mean) <- "double"
  if (!is.double(second)) storage.mode(second) <- "double"
  out <- .Call(`_Quvera_latent_predictive`, mean, second, as.double(fit$mu), B,
               as.double(fit$psi), as.integer(rows), as.integer(cols))
  # A fit of vorn_cv() widens them by the spread its folds found (see
  # latent_spread()).
  out$sd <- out$sd * (fit$spread %||% 1)
  out$careless <- fit$careless %||% 0
  out
}

# The candidate of each cell whose category holds its predictive median
# (without careless answers, the one holding the predictive mean on the
# latent scale); continuous columns take the predictive mean, on their own
# scale.
latent_median <- function(problem, predictive, cols) {
  out <- numeric(length(cols))
  for (j in unique(cols)) {
    at <- which(cols == j)
    out[at] <- if (problem$continuous[j]) {
      predictive$mean[at] * problem$scale[j] + problem$center[j]
    } else if (predictive$careless > 0) {
      prob <- latent_probabilities(problem$cuts[[j]], predictive$mean[at], predictive$sd[at],
                                   predictive$careless)
      problem$candidates[[j]][median_category(prob)]
    } else {
      cuts <- problem$cuts[[j]]
      problem$candidates[[j]][findInterval(predictive$mean[at], cuts[-c(1, length(cuts))]) + 1L]
    }
  }
  out
}

# The category of each row of `prob` where its cumulative probability
# first reaches one half.
median_category <- function(prob) {
  reach <- prob
  for (c in seq_len(ncol(prob))[-1L]) reach[, c] <- reach[, c - 1L] + prob[, c]
  pmin(rowSums(reach < 0.5 - 1e-12) + 1L, ncol(prob))
}
