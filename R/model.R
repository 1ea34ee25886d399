# The standardised problem that the native runs solve: each column centred
# at the mean of its observed answers and, optionally, scaled to unit
# variance, with its candidates shifted and scaled alike. The low-rank model
# then describes how answers deviate from their item's mean rather than
# having to spend its first dimension on the means, and items on different
# scales weigh alike when scaled. Results go back to the data's scale.

# `mat`: the data (NA = to complete); `table`: the candidate table on the
# data's scale; `loss_const`: one constant on the data's scale (NULL for the
# absolute loss). Returns the standardised data `x` and `table`, the
# `center` and `scale` vectors, the loss constant on the model's scale (one
# per column when scaled) and the penalty scale `d_max`.
model_problem <- function(mat, table, loss, loss_const, control) {
  p <- ncol(mat)
  center <- rep(0, p)
  scale <- rep(1, p)
  if (control$center || control$scale) {
    observed <- !is.na(mat)
    counts <- colSums(observed)
    means <- colSums(ifelse(observed, mat, 0)) / pmax(counts, 1)
    # A column with no observed answer (a cross-validation fold may hide all
    # of a sparse item) is centred at the middle of its candidates.
    means[counts == 0] <- (apply(table, 2, min) + apply(table, 2, max))[counts == 0] / 2
    if (control$center) center <- means
    if (control$scale) {
      deviations <- ifelse(observed, mat - rep(means, each = nrow(mat)), 0)
      sds <- sqrt(colSums(deviations^2) / pmax(counts - 1, 1))
      # A constant item has nothing to scale; it keeps its own units.
      scale <- ifelse(is.finite(sds) & sds > 0, sds, 1)
    }
  }
  x <- standardise(mat, center, scale)
  model_table <- standardise(table, center, scale)
  const <- if (is.null(loss_const)) 0 else if (control$scale) loss_const / scale else loss_const
  list(x = x, table = model_table, center = center, scale = scale, loss_const = const,
       d_max = penalty_scale(x, loss, const))
}

standardise <- function(m, center, scale) {
  out <- (m - rep(center, each = nrow(m))) / rep(scale, each = nrow(m))
  attributes(out) <- list(dim = dim(m))
  out
}

# Back to the data's scale.
unstandardise <- function(m, center, scale) {
  m * rep(scale, each = nrow(m)) + rep(center, each = nrow(m))
}

# Variance of one standardised cell that the low-rank estimate with
# singular values `d` leaves unexplained: the observed answers' mean square
# minus the estimate's share of it. A floor keeps predictions defined when
# the estimate explains (nearly) everything.
noise_variance <- function(x, d) {
  total <- mean(x^2, na.rm = TRUE)
  if (!is.finite(total)) return(NA_real_)
  max(total - sum(d^2) / length(x), 1e-3 * total, .Machine$double.xmin)
}
