# A completion of the latent model from vorn_cv() blends the predictive
# distributions of the fit at its path position with those of the fits of
# the counts of factors next to it on the path whose folds' mean error is
# within latent_blend_margin of its own. Past the bend of the curve the
# fits of neighbouring counts are about as good as each other, and their
# average was better than each on the tuning questionnaires' held-out
# answers; where the error rises past the bend, as on data of an exact
# number of factors, the margin keeps the worse fits out (bench/README.md,
# Findings).
latent_blend_margin <- 0.01

# The fits a completion at path position i blends: its own first, then
# those of the neighbouring counts of factors within the margin. A fit
# without cross-validated errors (from vorn()), or that keeps the fit of
# one position alone (on large data), completes alone.
latent_blend <- function(object, i) {
  fits <- object$latent$fits
  object$latent$fits[latent_blend_positions(latent_fit_counts(fits), object$cv$mae, i)]
}

# The positions of latent_blend(): `counts` the number of factors of each
# position (NA where no fit is kept), `mae` the folds' mean error of each.
latent_blend_positions <- function(counts, mae, i) {
  if (length(mae) != length(counts) || !is.finite(mae[i])) return(i)
  kept <- which(!is.na(counts) & is.finite(mae))
  distinct <- sort(unique(counts[kept]))
  at <- match(counts[i], distinct)
  near <- setdiff(distinct[intersect(at + c(-1L, 1L), seq_along(distinct))], counts[i])
  near <- kept[match(near, counts[kept])]
  c(i, near[mae[near] <= (1 + latent_blend_margin) * mae[i]])
}

# The number of factors of each fit of `fits`, NA where none is kept.
latent_fit_counts <- function(fits) {
  vapply(fits, function(f) if (is.null(f)) NA_integer_ else ncol(f$B), integer(1))
}

# The object with the moments of the fits a completion at path position i
# blends: a fit of vorn_cv() that the default completion does not use runs
# its averaging sweeps here, when asked (see latent_cross_validate()), from
# what it kept for them, and gives the same moments each time.
with_latent_moments <- function(object, i) {
  fits <- object$latent$fits
  positions <- latent_blend_positions(latent_fit_counts(fits), object$cv$mae, i)
  if (all(vapply(fits[positions], function(f) is.null(f$pending), logical(1)))) return(object)
  object$latent$fits[positions] <- latent_averaged(latent_data_problem(object), fits[positions],
                                                   object$control$cores)
  object
}

# The predictive normals of cells (`rows`, `cols`) under each fit of `fits`
# (see latent_predictive()).
blend_predictive <- function(fits, rows, cols) {
  lapply(fits, latent_predictive, rows = rows, cols = cols)
}

# The blended probabilities of each candidate (columns) of the cells `at`
# of an item with thresholds `cuts`, from each fit's predictive normals.
blend_probabilities <- function(cuts, predictives, at) {
  each <- lapply(predictives, function(p) {
    latent_probabilities(cuts, p$mean[at], p$sd[at], p$careless)
  })
  Reduce(`+`, each) / length(each)
}

# A point completion of cells of columns `cols` from each fit's predictive
# normals: by `summary` of the blended distribution, the candidate holding
# its median, the most probable one or the expected answer (a factor's
# nearest level); continuous columns take the average predictive mean, on
# their own scale. One fit alone is completed as latent_median() does.
blend_point <- function(problem, predictives, cols, summary = "median", levels = list()) {
  if (length(predictives) == 1L && summary == "median") {
    return(latent_median(problem, predictives[[1L]], cols))
  }
  out <- numeric(length(cols))
  for (j in unique(cols)) {
    at <- which(cols == j)
    if (problem$continuous[j]) {
      mean <- Reduce(`+`, lapply(predictives, function(p) p$mean[at])) / length(predictives)
      out[at] <- mean * problem$scale[j] + problem$center[j]
      next
    }
    prob <- blend_probabilities(problem$cuts[[j]], predictives, at)
    out[at] <- candidate_point(prob, problem$candidates[[j]], summary,
                               summary == "mean" && length(levels[[j]]) > 0L)
  }
  out
}

# The point of each row of `prob` (the probabilities of an item's
# `candidates`) that `summary` names: the candidate holding the median, the
# most probable one or the expected answer, for a factor (`factor`) the
# candidate nearest it, since a factor holds its levels only.
candidate_point <- function(prob, candidates, summary, factor = FALSE) {
  out <- switch(summary,
                median = candidates[median_category(prob)],
                mode = candidates[max.col(prob, ties.method = "first")],
                mean = drop(prob %*% candidates))
  if (summary == "mean" && factor) {
    out <- candidates[max.col(-abs(outer(out, candidates, "-")), ties.method = "first")]
  }
  out
}
