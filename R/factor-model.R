# The factor model behind vorn_mi(): y = mu + B f + e for a row of
# standardised answers, with f ~ N(0, I_r) and e ~ N(0, diag(psi)). Its
# parameters are estimated by maximum likelihood on the observed answers
# (the EM algorithm with the factors as the missing data), so that, unlike
# the shrunken low-rank estimate, it reproduces the items' means, variances
# and covariances, which are what the imputations must carry, and stays
# valid when answers are missing at random. Its number of factors is chosen
# in factor-count.R.

# Loadings of a low-rank fit of n rows with singular values d and right
# singular vectors V: B = V diag(d) / sqrt(n), so that B B' = Z'Z / n, the
# covariance of the standardised answers that the fit describes.
factor_loadings <- function(V, d, n) {
  V * rep(d[seq_len(ncol(V))] / sqrt(n), each = nrow(V))
}

# Per item, the variance of its observed answers that B B' leaves
# unexplained, with a floor: the unique variances to start EM from.
residual_variance <- function(y, B) {
  total <- colMeans(y^2, na.rm = TRUE)
  total[!is.finite(total)] <- 1
  pmax(total - rowSums(B^2), 0.05 * total, least_variance)
}

# Least variance of an item's noise: the likelihood divides by it.
least_variance <- 1e-8

# Maximum-likelihood estimates of mu, B and psi by EM from `model`, on the
# observed cells of y: `iterations` rounds at most, fewer once no parameter
# moves by more than `tol`.
factor_em <- function(y, model, iterations = 50L, tol = 1e-5,
                      groups = pattern_groups(is.na(y))) {
  r <- ncol(model$B)
  observed <- !is.na(y)
  O <- observed * 1
  counts <- pmax(colSums(O), 1)
  y0 <- only_observed(y, observed)
  floor <- 1e-3 * pmax(apply(y, 2, stats::var, na.rm = TRUE), least_variance)
  floor[!is.finite(floor)] <- least_variance
  if (r == 0L) {
    # No factor: each item on its own, its mean and variance.
    mu <- colSums(y0) / counts
    psi <- pmax(colSums(only_observed((y - rep(mu, each = nrow(y)))^2, observed)) / counts,
                floor)
    return(list(mu = mu, B = model$B, psi = psi))
  }
  # Item j's sums over the rows where it is observed, of a quantity shared by
  # the rows of a pattern group: (p x groups) times (groups x quantity).
  per_item <- t(O[vapply(groups, `[`, integer(1), 1L), , drop = FALSE] * lengths(groups))
  squares <- colSums(y0^2)
  for (round in seq_len(iterations)) {
    post <- factor_posterior(y, model, groups, O = O, y0 = y0)
    a <- cbind(1, post$mean)
    # Expected (1, f)(1, f)' per row, summed over the rows where item j is
    # observed: the normal equations of the regression of y_j on (1, f).
    S <- crossprod(O, row_outer(a))
    S[, rank_block(r)] <- S[, rank_block(r)] + per_item %*% post$cov
    cross <- crossprod(y0, a)
    coef <- t(vapply(seq_len(ncol(y)), function(j) {
      solve(matrix(S[j, ], r + 1L), cross[j, ])
    }, numeric(r + 1L)))
    mu <- coef[, 1]
    B <- coef[, -1, drop = FALSE]
    # The expected squared residuals, E sum (y_j - c_j' (1, f))^2 with c_j =
    # (mu_j, b_j) = S_j^-1 cross_j, reduce to sum y_j^2 - c_j' cross_j.
    psi <- pmax((squares - rowSums(coef * cross)) / counts, floor)
    change <- max(abs(mu - model$mu), abs(B - model$B), abs(psi - model$psi))
    model <- list(mu = mu, B = B, psi = psi)
    if (change < tol) break
  }
  model
}

# `a` with its cells outside `observed` set to zero (NA included).
only_observed <- function(a, observed) {
  a[!observed] <- 0
  a
}

# Posterior of the factors of every row given its observed answers:
# precision P = I + B_O' diag(1 / psi_O) B_O, mean P^-1 B_O' (y_O - mu_O) /
# psi_O. Rows sharing a pattern of missing answers (`groups`, from
# pattern_groups()) share one covariance P^-1. Returns the means (n x r) and
# the covariances, one row of r^2 per group. `O` (the observed cells as 1
# and 0) and `y0` (y with 0 for NA) can be passed when already at hand.
#
# Every group's precision comes from one matrix product, the sum over its
# observed items of b_j b_j' / psi_j; only the small inverses go group by
# group, so the cost hardly grows with the number of patterns.
factor_posterior <- function(y, model, groups = pattern_groups(is.na(y)),
                             O = !is.na(y) * 1, y0 = only_observed(y, !is.na(y))) {
  B <- model$B
  r <- ncol(B)
  n <- nrow(y)
  mean <- matrix(0, n, r)
  if (r == 0L) return(list(mean = mean, cov = matrix(0, length(groups), 0L)))
  weighted <- B / model$psi
  first <- vapply(groups, `[`, integer(1), 1L)
  precision <- O[first, , drop = FALSE] %*% (row_outer(B) / model$psi)
  precision <- precision + rep(as.vector(diag(1, r)), each = length(groups))
  cov <- spd_inverses(precision, r)
  # Each row's B_O' (y_O - mu_O) / psi_O, then times its group's P^-1.
  score <- y0 %*% weighted - O %*% (weighted * model$mu)
  row_cov <- cov[group_labels(groups, n), , drop = FALSE]
  for (l in seq_len(r)) {
    mean[, l] <- rowSums(score * row_cov[, (l - 1L) * r + seq_len(r), drop = FALSE])
  }
  list(mean = mean, cov = cov)
}

# Inverses of the symmetric positive definite r x r matrices stored one per
# row of `a` (column-major, r^2 columns), in the same layout, exactly
# symmetric, with their log determinants as the attribute "log_det". The
# matrices here are I plus a positive semi-definite matrix.
spd_inverses <- function(a, r) {
  storage.mode(a) <- "double"
  .Call(`_Quvera_spd_inverses`, a, as.integer(r))
}

# Predictions under the model: a missing answer j of a row by mu_j + b_j' a
# with a the posterior mean of its factors, and an observed one from the
# row's other answers alone, which by a rank-one downdate of the posterior
# precision is mu_j + (b_j' a - h_j (y_j - mu_j)) / (1 - h_j), with
# h_j = b_j' P^-1 b_j / psi_j.
factor_predictions <- function(y, model, groups = pattern_groups(is.na(y)),
                               post = factor_posterior(y, model, groups)) {
  B <- model$B
  n <- nrow(y)
  missing <- is.na(y)
  mu <- rep(model$mu, each = n)
  fitted <- post$mean %*% t(B)
  # h per group and item, then per row.
  leverage <- group_quadratic(post$cov, B)
  h <- leverage[group_labels(groups, n), , drop = FALSE] / rep(model$psi, each = n)
  predicted_missing <- mu + fitted
  predicted_missing[!missing] <- NA_real_
  predicted_observed <- mu + (fitted - h * (y - mu)) / (1 - h)
  predicted_observed[missing] <- NA_real_
  list(missing = predicted_missing, observed = predicted_observed)
}

# b_j' C_g b_j for every group g (rows of `cov`, r x r matrices stored
# column-major) and item j (rows of `B`): a groups x items matrix, as one
# product of the covariances with the items' b_j b_j'.
group_quadratic <- function(cov, B) {
  if (ncol(B) == 0L) return(matrix(0, nrow(cov), nrow(B)))
  cov %*% t(row_outer(B))
}

# Uniform numbers, one per missing answer (NA where an answer is observed),
# that are correlated within a row as the row's missing answers are given
# its observed ones: through a normal draw whose correlations are those of
# the conditional covariance B_M P^-1 B_M' + diag(psi_M) of the missing
# answers M. Uncertainty about the respondent's factors is shared by all
# their missing answers; drawing each answer's spread on its own would leave
# the answers a respondent skipped together less related than they are.
# `attenuation` (n x p, from pool_attenuation()) says how much of a normal
# score's correlation the answers drawn from it keep; the normal scores'
# correlations are raised by it, per pattern group and item on average, so
# that the answers come out related as the model says.
#
# With many patterns (nearly one per row when answers are missing by plan),
# a correlation matrix per group costs too much: the scores are then drawn
# through the factors, as B_M f + e with f ~ N(0, P^-1), which gives the
# same distribution wherever the raised correlations still have a factor
# structure (see factor_scores()); the other groups go the way above.
residual_uniforms <- function(y, model, groups = pattern_groups(is.na(y)),
                              post = factor_posterior(y, model, groups), attenuation = NULL,
                              by_factors = length(groups) > many_patterns) {
  n <- nrow(y)
  r <- ncol(model$B)
  missing <- is.na(y)
  u <- matrix(NA_real_, n, ncol(y))
  todo <- seq_along(groups)
  if (by_factors && r > 0L) {
    drawn <- factor_scores(missing, model, groups, post, attenuation)
    u[drawn$rows, ] <- drawn$u
    todo <- drawn$left
  }
  for (g in todo) {
    rows <- groups[[g]]
    m <- which(missing[rows[1], ])
    if (length(m) == 0L) next
    S <- diag(model$psi[m], length(m))
    if (r > 0L) {
      Bm <- model$B[m, , drop = FALSE]
      S <- S + Bm %*% matrix(post$cov[g, ], r) %*% t(Bm)
    }
    R <- stats::cov2cor(S)
    if (!is.null(attenuation) && length(m) > 1L) {
      keep <- colMeans(attenuation[rows, m, drop = FALSE])
      R <- nearest_correlation(R / tcrossprod(keep))
    }
    root <- chol(R)
    w <- matrix(stats::rnorm(length(rows) * length(m)), length(rows), length(m)) %*% root
    u[rows, m] <- stats::pnorm(w)
  }
  u
}

# Above this many patterns of missing answers, residual_uniforms() draws
# through the factors. The imputation studies' designs have fewer, and keep
# the draw by correlation matrices that they were checked with.
many_patterns <- 5000L

# Rows drawn at a time by factor_scores(), which holds a few rows x items
# matrices.
score_block_rows <- 20000L

# residual_uniforms() through the factors. A row's normal score for missing
# item j is w_j = b_j' f / (s_j k_j) + sqrt(1 - c_j) e_j, with f ~ N(0, P^-1)
# shared by the row's items, e_j independent N(0, 1), s_j^2 = b_j' P^-1 b_j
# + psi_j, k_j the group's attenuation and c_j = b_j' P^-1 b_j / (s_j k_j)^2:
# unit variances and correlations R_ij / (k_i k_j), the raised correlation
# matrix of residual_uniforms(). That needs c_j < 1 at every missing item; a
# group where the raised correlations lose their factor structure is left
# (`left`) for the draw by its correlation matrix. Returns the uniforms of
# the rows drawn (`u`, rows x items, NA at observed cells) and the `rows`.
factor_scores <- function(missing, model, groups, post, attenuation) {
  n <- nrow(missing)
  p <- ncol(missing)
  B <- model$B
  r <- ncol(B)
  label <- group_labels(groups, n)
  per_item <- rowSums(missing)
  quad <- group_quadratic(post$cov, B)
  # Each group's attenuation: the mean over its rows, as the correlation
  # matrices take it; a row missing one answer has no correlation to raise.
  keep <- matrix(1, length(groups), p)
  if (!is.null(attenuation)) {
    sizes <- lengths(groups)
    att <- attenuation
    att[!missing | per_item < 2L] <- 1
    keep <- rowsum(att, label, reorder = TRUE) / sizes
  }
  share <- quad / ((quad + rep(model$psi, each = length(groups))) * keep^2)
  share[!missing[vapply(groups, `[`, integer(1), 1L), , drop = FALSE]] <- 0
  usable <- apply(share, 1L, max) < 1 - 1e-6
  rows <- which(usable[label])
  root <- row_cholesky(post$cov[usable, , drop = FALSE], r)
  at <- cumsum(usable)
  u <- matrix(NA_real_, length(rows), p)
  starts <- if (length(rows) > 0L) seq(1L, length(rows), by = score_block_rows) else integer(0)
  for (first in starts) {
    block <- first:min(length(rows), first + score_block_rows - 1L)
    i <- rows[block]
    g <- label[i]
    z <- matrix(stats::rnorm(length(i) * r), length(i), r)
    e <- matrix(stats::rnorm(length(i) * p), length(i), p)
    # f = C^(1/2) z with the group's lower Cholesky factor.
    f <- matrix(0, length(i), r)
    row_root <- root[at[g], , drop = FALSE]
    for (k in seq_len(r)) {
      for (l in seq_len(k)) f[, k] <- f[, k] + row_root[, (l - 1L) * r + k] * z[, l]
    }
    sd <- sqrt(quad[g, , drop = FALSE] + rep(model$psi, each = length(i)))
    w <- (f %*% t(B)) / (sd * keep[g, , drop = FALSE]) + sqrt(1 - share[g, , drop = FALSE]) * e
    w[!missing[i, , drop = FALSE]] <- NA_real_
    u[block, ] <- stats::pnorm(w)
  }
  list(u = u, rows = rows, left = which(!usable))
}

# Lower Cholesky factors of the symmetric positive definite r x r matrices
# stored one per row of `a` (column-major), in the same layout: the small
# factorisations of many groups at once, as vector operations.
row_cholesky <- function(a, r) {
  at <- function(i, j) (j - 1L) * r + i
  out <- matrix(0, nrow(a), r * r)
  for (j in seq_len(r)) {
    s <- a[, at(j, j)]
    for (k in seq_len(j - 1L)) s <- s - out[, at(j, k)]^2
    out[, at(j, j)] <- sqrt(pmax(s, 0))
    for (i in seq_len(r)[-seq_len(j)]) {
      s <- a[, at(i, j)]
      for (k in seq_len(j - 1L)) s <- s - out[, at(i, k)] * out[, at(j, k)]
      out[, at(i, j)] <- s / out[, at(j, j)]
    }
  }
  out
}

# A symmetric matrix with a unit diagonal made a correlation matrix that
# chol() takes: its off-diagonal part scaled down just enough to leave the
# smallest eigenvalue at `least` or more.
nearest_correlation <- function(R, least = 1e-6) {
  diag(R) <- 1
  smallest <- min(eigen(R, symmetric = TRUE, only.values = TRUE)$values)
  if (smallest >= least) return(R)
  off <- R
  diag(off) <- 0
  off * ((1 - least) / (1 - smallest)) + diag(1, nrow(R))
}

# The rows grouped by their pattern of missing answers, one label per row
# built a column at a time.
pattern_groups <- function(missing) {
  labels <- do.call(paste0, lapply(seq_len(ncol(missing)), function(j) {
    ifelse(missing[, j], "1", "0")
  }))
  if (ncol(missing) == 0L) labels <- rep("", nrow(missing))
  unname(split(seq_len(nrow(missing)), labels))
}

# Each row's group: the position in `groups` of the group holding it.
group_labels <- function(groups, n) {
  label <- integer(n)
  label[unlist(groups)] <- rep(seq_along(groups), lengths(groups))
  label
}

# Each row's outer product with itself, as a row of length ncol^2.
row_outer <- function(a) {
  k <- ncol(a)
  a[, rep(seq_len(k), times = k), drop = FALSE] * a[, rep(seq_len(k), each = k), drop = FALSE]
}

# Positions, in a row of (r + 1)^2 from row_outer(cbind(1, f)), of the r x r
# block of the factors.
rank_block <- function(r) {
  k <- r + 1L
  as.vector(outer(2:k, (2:k - 1L) * k, "+"))
}
