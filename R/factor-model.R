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
# observed cells `cells` (observed_cells() of the standardised answers):
# `iterations` rounds at most, fewer once no parameter moves by more than
# `tol`. Rows count with their `weight` (NULL: one each); a bootstrap
# sample's counts of each row give the EM of the sample itself. Without
# factors, each item on its own: its mean and variance.
factor_em <- function(cells, model, iterations = 50L, tol = 1e-5, weight = NULL) {
  B <- model$B
  storage.mode(B) <- "double"
  out <- .Call(`_Quvera_factor_em`, cells, as.double(model$mu), B, as.double(model$psi),
               if (!is.null(weight)) as.double(weight), as.integer(iterations), as.double(tol))
  out$rounds <- NULL
  out
}

# `a` with its cells outside `observed` set to zero (NA included).
only_observed <- function(a, observed) {
  a[!observed] <- 0
  a
}

# Posterior of the factors of every row given its observed answers:
# precision P = I + B_O' diag(1 / psi_O) B_O, mean P^-1 B_O' (y_O - mu_O) /
# psi_O, natively over the observed cells (`cells`, observed_cells() of y).
# Rows sharing a pattern of missing answers (`groups`, from
# pattern_groups()) share one covariance P^-1. Returns the means (n x r) and
# the covariances, one row of r^2 per group, with the log determinants of
# the precisions as the attribute "log_det".
factor_posterior <- function(y, model, groups = pattern_groups(is.na(y)),
                             cells = observed_cells(y)) {
  r <- ncol(model$B)
  if (r == 0L) {
    return(list(mean = matrix(0, nrow(y), 0L), cov = matrix(0, length(groups), 0L)))
  }
  B <- model$B
  storage.mode(B) <- "double"
  .Call(`_Quvera_factor_posterior`, cells, as.double(model$mu), B, as.double(model$psi),
        group_labels(groups, nrow(y)), length(groups))
}

# Predictions under the model of the missing answers: answer j of a row by
# mu_j + b_j' a, with a the posterior mean of its factors; NA where the
# answer is observed.
predict_missing <- function(y, model, post) {
  predicted <- tcrossprod(post$mean, model$B) + rep(model$mu, each = nrow(y))
  predicted[!is.na(y)] <- NA_real_
  predicted
}

# Predictions under the model of the observed answers, each from the row's
# other answers alone, which by a rank-one downdate of the posterior
# precision is mu_j + (b_j' a - h_j (y_j - mu_j)) / (1 - h_j), with
# h_j = b_j' P^-1 b_j / psi_j; NA where the answer is missing.
predict_observed <- function(y, model, groups = pattern_groups(is.na(y)),
                             post = factor_posterior(y, model, groups)) {
  B <- model$B
  n <- nrow(y)
  mu <- rep(model$mu, each = n)
  fitted <- tcrossprod(post$mean, B)
  # h per group and item, then per row.
  leverage <- group_quadratic(post$cov, B)
  h <- leverage[group_labels(groups, n), , drop = FALSE] / rep(model$psi, each = n)
  (fitted - h * (y - mu)) / (1 - h) + mu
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
                              by_factors = length(groups) > many_patterns, cells = NULL) {
  n <- nrow(y)
  r <- ncol(model$B)
  missing <- is.na(y)
  todo <- seq_along(groups)
  if (by_factors && r > 0L) {
    drawn <- factor_scores(cells %||% observed_cells(y), model, groups, post, attenuation)
    u <- drawn$u
    todo <- drawn$left
  } else {
    u <- matrix(NA_real_, n, ncol(y))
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

# residual_uniforms() through the factors, natively (see
# `_Quvera_factor_scores`): a row's normal score for missing item j is
# w_j = b_j' f / (s_j k_j) + sqrt(1 - c_j) e_j, with f ~ N(0, P^-1) shared by
# the row's items, e_j independent N(0, 1), s_j^2 = b_j' P^-1 b_j + psi_j,
# k_j the group's attenuation and c_j = b_j' P^-1 b_j / (s_j k_j)^2: unit
# variances and correlations R_ij / (k_i k_j), the raised correlation matrix
# of residual_uniforms(). That needs c_j < 1 at every missing item; a group
# where the raised correlations lose their factor structure is left (`left`)
# for the draw by its correlation matrix. Returns the uniforms `u` (n x p,
# NA at observed cells and in the rows of the groups left).
factor_scores <- function(cells, model, groups, post, attenuation) {
  B <- model$B
  storage.mode(B) <- "double"
  if (!is.null(attenuation)) storage.mode(attenuation) <- "double"
  out <- .Call(`_Quvera_factor_scores`, cells, B, as.double(model$psi), post$cov,
               group_labels(groups, cells$n), attenuation)
  list(u = out$u, left = which(!out$usable))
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

# The rows grouped by their pattern of missing answers (`missing`, a
# logical matrix), natively: a list of each pattern's rows.
pattern_groups <- function(missing) {
  .Call(`_Quvera_pattern_groups`, missing)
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
