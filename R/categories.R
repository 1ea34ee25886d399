# Columns of unordered categories: unordered factors of three or more levels
# and labelled columns whose value labels name categories of their own (see
# survey_columns()). No rating scale or candidate search suits them, so the
# low-rank fit leaves them out; complete() fills each from the completed
# row by its most probable category, and vorn_mi() takes them into its
# factor model as indicator columns and draws their categories.

# What a fit or an imputation keeps of the columns of categories at
# `positions` of `x`: per column its `position`, the category `codes` its
# observed values hold (factor level numbers, or a labelled column's
# numbers), sorted, and the most common of them, `reference`, which has no
# indicator of its own.
category_columns <- function(x, positions) {
  lapply(positions, function(j) {
    v <- column_numbers(x[[j]])
    codes <- sort(unique(v[!is.na(v)]))
    counts <- tabulate(match(v, codes), length(codes))
    list(position = j, codes = codes, reference = which.max(counts))
  })
}

# The 0/1 indicators of the categories of every column of `categories`
# (but each column's reference), NA where the column is missing: an
# n x sum(K - 1) matrix, standardised to mean 0 and variance 1, with the
# column of categories each indicator belongs to as the attribute "column",
# and the means and standard deviations as "center" and "scale".
category_indicators <- function(x, categories) {
  blocks <- lapply(seq_along(categories), function(c) {
    info <- categories[[c]]
    v <- column_numbers(x[[info$position]])
    kept <- info$codes[-info$reference]
    out <- outer(v, kept, `==`) + 0
    out[is.na(v), ] <- NA
    out
  })
  ind <- do.call(cbind, c(list(matrix(0, NROW(x), 0L)), blocks))
  center <- colMeans(ind, na.rm = TRUE)
  scale <- sqrt(colMeans((ind - rep(center, each = nrow(ind)))^2, na.rm = TRUE))
  scale[!is.finite(scale) | scale == 0] <- 1
  structure(standardise(ind, center, scale),
            column = rep(seq_along(categories), vapply(blocks, ncol, integer(1))),
            center = center, scale = scale)
}

# Per row of `rows` (rows where column `c` of `categories` is missing), the
# probabilities of the column's categories given the row's observed
# answers under the factor model `model`: P(k | y_O) is proportional to
# P(k) p(y_O | the indicators of k), the indicators of k being the values
# of category k in the standardised indicators `ind` (whose columns at `at`
# in `y` are the column's), and P(k) the model's shares of the categories.
# Under the model y_O given the indicators is normal with a mean linear in
# them and one covariance, so these are the probabilities of a linear
# discriminant analysis, computed through the factors: with P_O the
# posterior precision of a row's factors from its observed answers, a =
# P_O times their posterior mean, D = B_I' Psi_I^-1 B_I and c_k =
# B_I' Psi_I^-1 (e_k - mu_I) for the indicators' loadings B_I, unique
# variances Psi_I and means mu_I,
#   log P(k | y_O) = a' (P_O + D)^-1 c_k + c_k' (P_O + D)^-1 c_k / 2
#                    - (e_k - mu_I)' Psi_I^-1 (e_k - mu_I) / 2
#                    + (e_k - mu_I)' Sigma_I^-1 (e_k - mu_I) / 2 + log P(k) + const,
# Sigma_I = B_I B_I' + Psi_I. A row with no observed answer gets P(k).
# `post` is the posterior of the factors (factor_posterior()) for the rows'
# pattern `groups`. Returns a matrix of rows x categories.
category_probabilities <- function(model, post, groups, rows, ind, c, categories) {
  info <- categories[[c]]
  at <- which(attr(ind, "column") == c)
  k <- length(info$codes)
  kept <- setdiff(seq_len(k), info$reference)
  center <- attr(ind, "center")[at]
  scale <- attr(ind, "scale")[at]
  cols <- length(model$mu) - ncol(ind) + at
  mu <- model$mu[cols]
  shares <- numeric(k)
  shares[kept] <- mu * scale + center
  shares[info$reference] <- 1 - sum(shares[kept])
  shares <- pmax(shares, 1e-6)
  prior <- log(shares / sum(shares))
  if (length(at) == 0L || ncol(model$B) == 0L) {
    return(matrix(exp(prior), length(rows), k, byrow = TRUE))
  }
  # Category j's standardised indicators, less their means.
  e <- (outer(info$codes, info$codes[kept], `==`) + 0 - rep(center, each = k)) /
    rep(scale, each = k)
  resid <- e - rep(mu, each = k)
  B <- model$B[cols, , drop = FALSE]
  psi <- model$psi[cols]
  weighted <- B / psi
  C <- resid %*% weighted
  D <- crossprod(B, weighted)
  sigma <- tcrossprod(B) + diag(psi, length(psi))
  constant <- prior - 0.5 * rowSums(resid^2 / rep(psi, each = k)) +
    0.5 * rowSums((resid %*% solve(sigma)) * resid)
  r <- ncol(B)
  label <- group_labels(groups, nrow(post$mean))[rows]
  score <- matrix(0, length(rows), k)
  for (g in unique(label)) {
    here <- which(label == g)
    precision <- solve(matrix(post$cov[g, ], r))
    inverse <- solve(precision + D)
    a <- post$mean[rows[here], , drop = FALSE] %*% precision
    score[here, ] <- a %*% inverse %*% t(C) +
      rep(0.5 * rowSums((C %*% inverse) * C) + constant, each = length(here))
  }
  score <- exp(score - apply(score, 1, max))
  score / rowSums(score)
}

# The standardised indicators `ind` with each column's missing rows set to
# those of the categories `chosen` for them (see fill_categories()).
drawn_indicators <- function(ind, chosen, categories) {
  out <- ind
  attributes(out) <- list(dim = dim(ind))
  for (c in seq_along(categories)) {
    at <- which(attr(ind, "column") == c)
    if (length(chosen[[c]]) == 0L || length(at) == 0L) next
    rows <- which(is.na(ind[, at[1]]))
    info <- categories[[c]]
    kept <- info$codes[-info$reference]
    raw <- outer(info$codes[chosen[[c]]], kept, `==`) + 0
    out[rows, at] <- standardise(raw, attr(ind, "center")[at], attr(ind, "scale")[at])
  }
  out
}

# One category per row drawn with the probabilities in the rows of `probs`.
draw_categories <- function(probs) {
  u <- stats::runif(nrow(probs))
  cumulative <- probs %*% upper.tri(diag(ncol(probs)), diag = TRUE)
  pmin(rowSums(cumulative < u) + 1L, ncol(probs))
}

# `x` with the missing cells of its columns of categories set to the
# categories chosen for them: `chosen[[c]]`, positions among the codes of
# column `c`, one per missing cell in row order. A factor stays a factor of
# its levels and a labelled column keeps its labels.
fill_categories <- function(x, categories, chosen) {
  for (c in seq_along(categories)) {
    info <- categories[[c]]
    col <- x[[info$position]]
    at <- which(is.na(column_numbers(col)))
    if (length(at) == 0L) next
    codes <- info$codes[chosen[[c]]]
    x[[info$position]] <- if (is.factor(col)) refill_factor(col, at, as.integer(codes)) else
      refill_numbers(col, at, codes)
  }
  x
}

# complete()'s categories: each missing cell takes the category most
# probable given the row's completed modelled columns, by linear
# discriminant analysis of those columns (standardised, `z`) on the rows
# where the category is observed: class means, a pooled covariance with a
# small ridge (which keeps it invertible with constant or collinear
# columns) and the observed shares as priors. Returns `x` filled, with a
# message that says what the cells became: where the row tells little,
# the likeliest category fills most of them.
complete_categories <- function(x, categories, z) {
  chosen <- lapply(categories, function(info) {
    v <- column_numbers(x[[info$position]])
    missing <- is.na(v)
    if (!any(missing)) return(integer(0))
    class <- match(v[!missing], info$codes)
    most_probable(z[!missing, , drop = FALSE], class, length(info$codes),
                  z[missing, , drop = FALSE])
  })
  filled <- lengths(chosen) > 0L
  if (any(filled)) message(categories_note(x, categories[filled], chosen[filled]))
  fill_categories(x, categories, chosen)
}

categories_note <- function(x, categories, chosen) {
  shown <- vapply(seq_along(categories), function(c) {
    info <- categories[[c]]
    col <- x[[info$position]]
    counts <- tabulate(chosen[[c]], length(info$codes))
    top <- which.max(counts)
    code <- info$codes[top]
    labels <- answer_labels(col)
    name <- if (is.factor(col)) levels(col)[code] else
      if (code %in% labels) names(labels)[match(code, labels)] else format(code)
    sprintf("%s (%d missing; %d as %s)", column_labels(x)[info$position], sum(counts),
            counts[top], quoted(name))
  }, character(1))
  sprintf(paste("Columns of categories filled in with the category most probable given the",
                "row: %s; one completion overstates the most common categories, so for their",
                "shares and analyses on them use vorn_mi()"), every_label(shown))
}

# The most probable of `k` classes for the rows of `new` by linear
# discriminant analysis trained on the rows of `z` and their `class`.
most_probable <- function(z, class, k, new) {
  counts <- tabulate(class, k)
  present <- which(counts > 0L)
  if (length(present) == 1L || ncol(z) == 0L) {
    return(rep(present[which.max(counts[present])], nrow(new)))
  }
  means <- rowsum(z, class, reorder = TRUE) / counts[present]
  within <- z - means[match(class, present), , drop = FALSE]
  pooled <- crossprod(within) / max(nrow(z) - length(present), 1)
  ridge <- 1e-3 * mean(diag(pooled))
  diag(pooled) <- diag(pooled) + if (is.finite(ridge) && ridge > 0) ridge else 1
  weights <- solve(pooled, t(means))
  score <- new %*% weights -
    rep(0.5 * colSums(t(means) * weights) - log(counts[present] / sum(counts)),
        each = nrow(new))
  present[max.col(score, ties.method = "first")]
}
