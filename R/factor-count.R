# How many factors the imputation model of vorn_mi() has. The imputations
# must carry the structure of the questionnaire into the analyses that
# follow (scale scores, their correlations, a factor model), so the count is
# chosen for that, not for predicting single answers: by the Bayesian
# information criterion of the factor model's observed-data likelihood,
# over models fitted by EM with one factor more at a time, and then one
# factor more than the criterion's best. Heavy missingness flattens the
# prediction error's curve toward few factors, where two related scales
# merge into one and the imputations then impose that factor's correlation
# on both; the likelihood still tells them apart. Erring upward costs
# little: a factor too many only adds variance, which the bootstrap of the
# imputations carries, while one too few biases what the scales share.

# The log-likelihood of the observed answers under the factor model: row i's
# observed answers y_O are N(mu_O, B_O B_O' + diag(psi_O)). With the
# posterior precision P = I + B_O' diag(1 / psi_O) B_O, the matrix identities
# give log det = log det P + sum log psi_O and the quadratic form
# e' diag(1 / psi_O) e - s' P^-1 s for e = y_O - mu_O and s = B_O' e / psi_O.
factor_loglik <- function(y, model, groups = pattern_groups(is.na(y)),
                          post = factor_posterior(y, model, groups)) {
  observed <- !is.na(y)
  n <- nrow(y)
  r <- ncol(model$B)
  e <- only_observed(y - rep(model$mu, each = n), observed)
  scaled <- e / rep(model$psi, each = n)
  quad <- rowSums(e * scaled)
  log_det <- drop(observed %*% log(model$psi))
  if (r > 0L) {
    quad <- quad - rowSums((scaled %*% model$B) * post$mean)
    # The covariances are P^-1; factor_posterior() keeps the log determinants
    # of the precisions P.
    group_log_det <- attr(post$cov, "log_det")
    log_det <- log_det + group_log_det[group_labels(groups, n)]
  }
  -0.5 * sum(rowSums(observed) * log(2 * pi) + log_det + quad)
}

# Free parameters of a model of p items with k factors: the means, the
# unique variances and the loadings less the rotations that leave B B' as
# it is.
factor_parameters <- function(p, k) {
  2 * p + p * k - k * (k - 1) / 2
}

# The largest number of factors for which a factor model of p items is
# identified, (p - k)^2 >= p + k.
max_identified_factors <- function(p) {
  k <- 0L
  while ((p - k - 1)^2 >= p + k + 1) k <- k + 1L
  k
}

# Rows on which choose_factor_model() compares the counts of factors; with
# more, a random sample of this many. The search fits a model per count
# tried and costs most at scale; 20,000 respondents carry ample evidence to
# tell the counts apart (the questionnaires it was studied on had 500 to
# 4,000).
factor_search_rows <- 20000L

# The model with `count` factors (NULL: `beyond` more than the count of
# least BIC, counting the rows with an observed answer, of at most
# `search_rows` sampled rows), each fitted by EM from
# the last with one factor added. The search stops two factors (or
# `beyond`) past the best, or at the largest identified count. Each count is compared after
# `search_iterations` rounds of EM, which rank the counts as fully
# converged fits do, and the chosen model then runs EM to convergence.
# Returns the model, its count, how it was chosen and the criterion of
# every count tried.
choose_factor_model <- function(y, groups, count = NULL, beyond = 1L, search_iterations = 20L,
                                search_rows = factor_search_rows, cells = observed_cells(y)) {
  p <- ncol(y)
  limit <- max_identified_factors(p)
  if (!is.null(count) && count > limit) {
    stop(sprintf(paste("`nfactors` must be at most %d: a factor model of %d columns",
                       "with more factors is not identified"), limit, p), call. = FALSE)
  }
  all_cells <- cells
  if (nrow(y) > search_rows) {
    y <- y[sort(sample.int(nrow(y), search_rows)), , drop = FALSE]
    groups <- pattern_groups(is.na(y))
    cells <- observed_cells(y)
  }
  rows <- sum(rowSums(!is.na(y)) > 0)
  bic <- function(loglik, k) -2 * loglik + factor_parameters(p, k) * log(max(rows, 2))
  gram <- crossprod(only_observed(y, !is.na(y)))
  per_item <- answers_per_item(nrow(y), ncol(y), sum(!is.na(y)))
  start <- list(mu = rep(0, p), B = matrix(0, p, 0L), psi = residual_variance(y, matrix(0, p, 0)))
  model <- factor_em(cells, start, iterations = search_iterations)
  loglik <- factor_loglik(y, model, groups, factor_posterior(y, model, groups, cells))
  tried <- data.frame(nfactors = 0L, loglik = loglik, bic = bic(loglik, 0L))
  models <- list(model)
  last <- if (is.null(count)) limit else count
  k <- 0L
  while (k < last) {
    k <- k + 1L
    model <- factor_em(cells, with_factors_added(model, gram, per_item),
                       iterations = search_iterations)
    models[[k + 1L]] <- model
    loglik <- factor_loglik(y, model, groups, factor_posterior(y, model, groups, cells))
    tried[k + 1L, ] <- list(k, loglik, bic(loglik, k))
    if (is.null(count) && k - tried$nfactors[which.min(tried$bic)] >= max(2L, beyond)) break
  }
  chosen <- if (is.null(count)) min(tried$nfactors[which.min(tried$bic)] + beyond, k) else count
  list(model = factor_em(all_cells, models[[chosen + 1L]]), nfactors = chosen,
       chosen_by = if (is.null(count)) "BIC" else "nfactors", beyond = beyond, criterion = tried)
}

# `model` with `count` factors more: the leading right singular vectors of
# the zero-filled answers less their projection on the model's loadings,
# from their cross-product `gram`, each with the size its singular value
# gives it (zero-filling shrinks it by about the observed share); each
# item's unique variance then gives up what each new loading explains, one
# after the other. The vectors come from one decomposition: taking away
# one of them leaves the others as the leading ones, so adding them one at
# a time would give the same.
with_factors_added <- function(model, gram, per_item, count = 1L) {
  B <- model$B
  rest <- gram
  if (ncol(B) > 0L) {
    away <- diag(nrow(gram)) - tcrossprod(qr.Q(qr(B)))
    rest <- away %*% gram %*% away
  }
  top <- eigen((rest + t(rest)) / 2, symmetric = TRUE)
  psi <- model$psi
  for (k in seq_len(count)) {
    loading <- top$vectors[, k] * sqrt(max(top$values[k], 0) / per_item)
    B <- cbind(B, loading, deparse.level = 0)
    psi <- pmax(psi - loading^2, 0.05 * psi, least_variance)
  }
  list(mu = model$mu, B = B, psi = psi)
}

# What with_factors_added() divides the cross-product's leading eigenvalue
# by: the rows times the observed share of `answers` among their n x p
# cells, at least a tiny share.
answers_per_item <- function(n, p, answers) {
  n * max(answers / (as.numeric(n) * p), 1e-8)
}
