# On questionnaires of yes/no items the discrete iteration completes more
# hidden answers right than the latent model, yet the two go wrong on
# different cells: where the latent model is unsure, the discrete
# iteration's choice is the better guess. There vorn_cv() fits both on the
# same folds and completes at its chosen penalty value from a mixture of
# the two: each missing answer's predictive distribution under the latent
# model (blended as latent_blend() does, at its own chosen count of
# factors) with weight 1 - latent_mix_weight, and with latent_mix_weight
# the discrete iteration's completions, each giving its answer
# probability latent_mix_confidence and the item's other candidates the
# rest, shared among its chosen penalty value and the values up to
# latent_mix_reach places from it on the path whose folds' mean error is
# within latent_blend_margin of its own. The weight is the one at which,
# on a yes/no item, the mixture's median is the latent model's unless its
# probability lies within latent_mix_margin of one half, where the
# discrete iteration decides. On epi and ability this lowered the held-out
# error by 0.5 to 1.2 % in every condition (means of nine splits), where
# the latent model alone was behind the discrete iteration; a confidence of
# 0.9 rather than 1 left the completions as they were and brought the
# predictive sets to their levels (bench/README.md, Findings).
latent_mix_margin <- 0.125
latent_mix_confidence <- 0.9
latent_mix_weight <- latent_mix_margin / (latent_mix_confidence - 0.5 + latent_mix_margin)
latent_mix_reach <- 2L

# Whether vorn_cv() mixes in the latent model: the discrete iteration
# chosen for data with items, most of them yes/no, and the settings leave
# the choice of model free (see latent_may_replace()).
latent_mix_wanted <- function(setup, given) {
  setup$solver == "admm" && setup$control$solver == "auto" &&
    !any(c("loss", "loss_const", "lambda") %in% given) &&
    any(!setup$columns$continuous) && !mostly_rating_scales(setup$columns)
}

# The cross-validated fits of the discrete iteration (setup 1) and of the
# latent model (setup 2, each taken by `taken(k)`) on the same folds. A
# latent fit that fails leaves the discrete iteration's alone, with a
# warning saying why.
mixed_fits <- function(taken, observed, fold) {
  latent_setup <- taken(2L)
  own <- cross_validated_fit(taken(1L), observed, fold)
  latent <- tryCatch(cross_validated_fit(latent_setup, observed, fold), error = function(e) {
    warning(sprintf(paste("the latent model could not be fitted beside the discrete",
                          "iteration (%s); the completion is the discrete iteration's alone"),
                    conditionMessage(e)), call. = FALSE)
    NULL
  })
  list(own, latent)
}

# The discrete iteration's fit `fit` with the latent fit `latent` to mix in
# at its chosen penalty value, as `mix`: the latent fit, the path positions
# whose completions share the weight (the chosen one first), the weight and
# the confidence of their answers.
with_latent_mix <- function(fit, latent) {
  if (is.null(latent)) return(fit)
  i <- match(fit$lambda_chosen, fit$lambda)
  reach <- seq_len(latent_mix_reach)
  near <- intersect(i + c(-rev(reach), reach), seq_along(fit$lambda))
  near <- near[is.finite(fit$cv$mae[near]) &
                 fit$cv$mae[near] <= (1 + latent_blend_margin) * fit$cv$mae[i]]
  fit$mix <- list(latent = latent, positions = c(i, near), weight = latent_mix_weight,
                  confidence = latent_mix_confidence)
  fit
}

# Whether the completion at path position i mixes in the latent model.
mixes_at <- function(object, i) {
  !is.null(object$mix) && i == object$mix$positions[1L]
}

# The mixed probabilities of each candidate (columns) of the missing answers
# `rows` of item j, with the candidates: the latent model's under its
# problem `problem` and blended fits `fits`, and the discrete iteration's
# `completions` on the data's scale, under the fit's `mix` (see
# latent_mix_weight).
mix_probabilities <- function(problem, fits, j, rows, completions, mix) {
  latent <- latent_column_probabilities(problem, fits, j, rows)
  candidates <- latent$candidates
  votes <- matrix(0, length(rows), length(candidates))
  for (L in completions) {
    # A completion the latent model's candidates lack counts for the nearest.
    k <- max.col(-abs(outer(L[rows, j], candidates, "-")), ties.method = "first")
    votes[cbind(seq_along(rows), k)] <- votes[cbind(seq_along(rows), k)] + 1
  }
  votes <- votes / length(completions)
  # Its answer gets the confidence, the other candidates share the rest.
  part <- if (length(candidates) == 1L) votes else
    mix$confidence * votes + (1 - mix$confidence) * (1 - votes) / (length(candidates) - 1L)
  list(prob = (1 - mix$weight) * latent$prob + mix$weight * part, candidates = candidates)
}

# The mixed distributions of the fit's own missing answers: a function of
# an item j and its missing rows, and the items.
mix_distributions <- function(object) {
  latent <- object$mix$latent
  i <- match(latent$lambda_chosen, latent$lambda)
  latent <- with_latent_moments(latent, i)
  problem <- latent_fit_problem(latent)
  fits <- latent_blend(latent, i)
  completions <- lapply(object$mix$positions, function(k) admm_L(object, k))
  list(items = which(!problem$continuous), completions = completions,
       of = function(j, rows) mix_probabilities(problem, fits, j, rows, completions, object$mix))
}

# The completed matrix at the mixing position: the discrete iteration's,
# with each missing answer of an item at the point of its mixed distribution
# that `summary` names.
mix_L <- function(object, summary = "median") { # nolint: object_name_linter. L is the matrix's name.
  mixed <- mix_distributions(object)
  mat <- fit_data(object)
  L <- mixed$completions[[1L]]
  for (j in mixed$items) {
    rows <- which(is.na(mat[, j]))
    if (length(rows) == 0L) next
    cells <- mixed$of(j, rows)
    L[rows, j] <- candidate_point(cells$prob, cells$candidates, summary,
                                  summary == "mean" && length(object$levels[[j]]) > 0L)
  }
  L
}

# The mixed distribution of every missing answer of an item, in the form of
# latent_probability_table().
mix_probability_table <- function(object) {
  mixed <- mix_distributions(object)
  probability_table(object, mixed$items, mixed$of)
}

# Predictions for new rows `y` (standardised by the fit's centre and scale)
# at the mixing position: each missing answer of an item at the median of
# its mixed distribution, from the latent model's predictive distribution
# given the row's answers and the discrete iteration's predictions (see
# conditional_mean()) at the positions sharing the weight; continuous
# columns as the discrete iteration predicts them.
mix_predict <- function(object, y) {
  positions <- object$mix$positions
  continuous <- is_continuous(object)
  z <- low_rank_predict(object, positions[1L], y)
  missing <- is.na(y)
  items <- which(!continuous & colSums(missing) > 0L)
  if (length(items) == 0L) return(z)
  completions <- lapply(positions, function(k) {
    predicted_candidates(object, if (k == positions[1L]) z else low_rank_predict(object, k, y))
  })
  latent <- object$mix$latent
  new <- latent_new_row_fits(latent, match(latent$lambda_chosen, latent$lambda),
                             standardise(unstandardise(y, object$center, object$scale),
                                         latent$center, latent$scale))
  for (j in items) {
    rows <- which(missing[, j])
    mixed <- mix_probabilities(new$problem, new$fits, j, rows, completions, object$mix)
    z[rows, j] <- (candidate_point(mixed$prob, mixed$candidates, "median") - object$center[j]) /
      object$scale[j]
  }
  z
}
