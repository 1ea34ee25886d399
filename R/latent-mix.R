# On questionnaires of yes/no items the discrete iteration completes more
# hidden answers right than the latent model, yet the two go wrong on
# different cells: where the latent model is unsure, the discrete
# iteration's choice is the better guess. There vorn_cv() fits both on the
# same folds and completes at its chosen penalty value from a mixture of
# the two: each missing answer's predictive distribution under the latent
# model (blended as latent_blend() does, at its own chosen count of
# factors) with weight 1 - latent_mix_weight, and the discrete iteration's
# completions with weight latent_mix_weight, shared among its chosen
# penalty value and the neighbours on the path whose folds' mean error is
# within latent_blend_margin of its own. On a yes/no item the mixture's
# median is the latent model's unless its probability lies within 0.125 of
# one half, where the discrete iteration decides. On epi and ability this
# lowered the held-out error by 0.4 to 0.9 % in every condition (means of
# nine splits), where the latent model alone was behind the discrete
# iteration (bench/README.md, Findings).
latent_mix_weight <- 0.2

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
# whose completions share the weight (the chosen one first) and the weight.
with_latent_mix <- function(fit, latent) {
  if (is.null(latent)) return(fit)
  i <- match(fit$lambda_chosen, fit$lambda)
  near <- intersect(i + c(-1L, 1L), seq_len(min(length(fit$lambda), nrow(fit$cv))))
  near <- near[is.finite(fit$cv$mae[near]) &
                 fit$cv$mae[near] <= (1 + latent_blend_margin) * fit$cv$mae[i]]
  fit$mix <- list(latent = latent, positions = c(i, near), weight = latent_mix_weight)
  fit
}

# Whether the completion at path position i mixes in the latent model.
mixes_at <- function(object, i) {
  !is.null(object$mix) && i == object$mix$positions[1L]
}

# The mixed probabilities of each candidate (columns) of the missing answers
# `rows` of item j (see latent_mix_weight), with the candidates.
mix_probabilities <- function(object, j, rows, completions) {
  latent <- object$mix$latent
  problem <- latent_fit_problem(latent)
  fits <- latent_blend(latent, match(latent$lambda_chosen, latent$lambda))
  prob <- blend_probabilities(problem$cuts[[j]],
                              blend_predictive(fits, rows, rep(j, length(rows))),
                              seq_along(rows))
  candidates <- problem$candidates[[j]]
  votes <- matrix(0, length(rows), length(candidates))
  for (L in completions) {
    # A completion the latent model's candidates lack counts for the nearest.
    k <- max.col(-abs(outer(L[rows, j], candidates, "-")), ties.method = "first")
    votes[cbind(seq_along(rows), k)] <- votes[cbind(seq_along(rows), k)] + 1
  }
  weight <- object$mix$weight
  list(prob = (1 - weight) * prob + weight * votes / length(completions),
       candidates = candidates)
}

# The discrete iteration's completions that the mixture shares its weight
# among, and the items' missing cells, one element per column.
mix_parts <- function(object) {
  latent <- with_latent_moments(object$mix$latent,
                                match(object$mix$latent$lambda_chosen, object$mix$latent$lambda))
  object$mix$latent <- latent
  mat <- fit_data(object)
  items <- which(!latent_fit_problem(latent)$continuous)
  list(object = object,
       completions = lapply(object$mix$positions, function(k) admm_L(object, k)),
       missing = lapply(seq_len(ncol(mat)), function(j) {
         if (j %in% items) which(is.na(mat[, j])) else integer(0)
       }))
}

# The completed matrix at the mixing position: the discrete iteration's,
# with each missing answer of an item at the point of its mixed distribution
# that `summary` names.
mix_L <- function(object, summary = "median") { # nolint: object_name_linter. L is the matrix's name.
  parts <- mix_parts(object)
  L <- parts$completions[[1L]]
  for (j in seq_along(parts$missing)) {
    rows <- parts$missing[[j]]
    if (length(rows) == 0L) next
    mixed <- mix_probabilities(parts$object, j, rows, parts$completions)
    L[rows, j] <- candidate_point(mixed$prob, mixed$candidates, summary,
                                  summary == "mean" && length(object$levels[[j]]) > 0L)
  }
  L
}

# The mixed distribution of every missing answer of an item, in the form of
# latent_probability_table().
mix_probability_table <- function(object) {
  parts <- mix_parts(object)
  names <- column_labels(object$x)[object$modelled]
  pieces <- lapply(seq_along(parts$missing), function(j) {
    rows <- parts$missing[[j]]
    if (length(rows) == 0L) return(NULL)
    mixed <- mix_probabilities(parts$object, j, rows, parts$completions)
    data.frame(row = rep(rows, each = length(mixed$candidates)), column = names[j],
               value = rep(mixed$candidates, times = length(rows)),
               prob = as.vector(t(mixed$prob)), stringsAsFactors = FALSE)
  })
  probability_rows(pieces)
}
