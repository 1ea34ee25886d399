# Starting values, penalty scale and the default grid of penalty values.

# The loss's slope at residual d: the gradient of the loss term for a fit
# of zero. The truncated loss equals the absolute loss for residuals below
# its constant, and its slope vanishes beyond, so it takes the absolute slope.
# `loss_const` holds one constant or one per column of `d`.
loss_slope <- function(d, loss, loss_const) {
  if (loss != "pseudo_huber") return(sign(d))
  d / sqrt(1 + (d / rep(loss_const, each = nrow(d), length.out = length(d)))^2)
}

# d_max: the largest singular value of the loss gradient at a zero fit,
# G = slope(0 - x) on the observed cells and 0 elsewhere. For a convex loss
# and unconstrained cells, a penalty of at least d_max makes the zero matrix
# the optimal low-rank estimate, so lambda = 1 is the start of every path
# (the fit keeps only the rank the discrete cells force on it) and lambda is
# comparable across data sets and losses. Falls back to 1 when G is zero.
penalty_scale <- function(mat, loss, loss_const) {
  G <- loss_slope(-mat, loss, loss_const)
  G[is.na(G)] <- 0
  d_max <- svd(G, nu = 0L, nv = 0L)$d[1]
  if (is.finite(d_max) && d_max > 0) d_max else 1
}

# nlambda values from 1 down to lambda_min_ratio, evenly spaced on the log
# scale, where the error curves of the experiment change smoothly.
default_lambda <- function(control) {
  if (control$nlambda == 1L) return(1)
  exp(seq(0, log(control$lambda_min_ratio), length.out = control$nlambda))
}

# Starting L: observed cells at their nearest candidate, missing cells at the
# candidate nearest to their column's median, the usual single imputation;
# a column with no observed cell (possible inside a cross-validation fold)
# starts at the median of its candidates. Theta starts at zero, where the
# dual of a problem without constraint violations sits.
start_values <- function(mat, table) {
  medians <- vapply(seq_len(ncol(mat)), function(j) {
    observed <- mat[!is.na(mat[, j]), j]
    stats::median(if (length(observed) > 0L) observed else table[, j])
  }, numeric(1))
  target <- mat
  missing <- which(is.na(mat), arr.ind = TRUE)
  target[missing] <- medians[missing[, 2]]
  L <- nearest_candidates(target, table)
  dimnames(L) <- NULL
  list(L = L, Theta = matrix(0, nrow(mat), ncol(mat)))
}
