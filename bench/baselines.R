# Completions that Quvera is compared with. Each impute_*() takes the
# training matrix (double, NA for the cells to fill) and returns it completed,
# every filled cell one of the allowed values of its column (the column's
# distinct observed values); observed cells keep their values. The rank of
# the SVD methods is chosen by 5-fold cross-validation on the observed cells
# of the matrix given, never on cells hidden from it.
#
# Needs allowed_values() from datasets.R.

# Every cell of `a` moved to the nearest allowed value of its column; a value
# exactly halfway goes up.
round_to_allowed <- function(a, allowed) {
  for (j in seq_len(ncol(a))) {
    values <- allowed[[j]]
    if (length(values) == 1L) {
      a[, j] <- values
    } else {
      mid <- (values[-1L] + values[-length(values)]) / 2
      a[, j] <- values[findInterval(a[, j], mid) + 1L]
    }
  }
  a
}

# Copies the filled cells of `a` into `train`, so observed cells stay as given.
fill_missing <- function(train, a) {
  missing <- is.na(train)
  train[missing] <- a[missing]
  train
}

column_means <- function(x) colMeans(x, na.rm = TRUE)

mean_filled <- function(x, means = column_means(x)) {
  missing <- which(is.na(x))
  x[missing] <- means[(missing - 1L) %/% nrow(x) + 1L]
  x
}

# --- Column median -------------------------------------------------------------

impute_median <- function(train) {
  allowed <- allowed_values(train)
  med <- apply(train, 2, stats::median, na.rm = TRUE)
  a <- round_to_allowed(matrix(med, nrow(train), ncol(train), byrow = TRUE), allowed)
  fill_missing(train, a)
}

# --- Truncated SVD ---------------------------------------------------------------

# Top-k singular triplets of a centred matrix. Through the eigenvectors of the
# smaller cross-product, which is several times faster than svd() for the tall
# matrices here and accurate enough for the leading directions a completion
# uses. Returns the rank-k_max factors u * d and v.
top_factors <- function(a, k_max) {
  if (nrow(a) >= ncol(a)) {
    e <- eigen(crossprod(a), symmetric = TRUE)
    v <- e$vectors[, seq_len(k_max), drop = FALSE]
    list(ud = a %*% v, v = v)
  } else {
    e <- eigen(tcrossprod(a), symmetric = TRUE)
    u <- e$vectors[, seq_len(k_max), drop = FALSE]
    list(ud = u, v = crossprod(a, u))
  }
}

# Ranks tried by cross-validation: 1 to 20, capped below the smaller side.
rank_grid <- function(x, k_max = 20L) {
  seq_len(max(1L, min(k_max, nrow(x) - 1L, ncol(x) - 1L)))
}

# Splits the observed cells of `x` into `nfolds` folds, drawn from `seed`.
cv_folds <- function(x, nfolds, seed) {
  set.seed(seed)
  observed <- which(!is.na(x))
  split(observed, sample(rep_len(seq_len(nfolds), length(observed))))
}

# Rank-k SVD of the column-mean-filled, centred matrix, the means added back,
# for every k in `ranks`; one call per fold and one for the final fit.
svd_reconstructions <- function(x, ranks) {
  means <- column_means(x)
  centred <- sweep(mean_filled(x, means), 2, means)
  f <- top_factors(centred, max(ranks))
  # Cumulative sums over the ranks: each reconstruction adds one term.
  out <- vector("list", length(ranks))
  a <- matrix(means, nrow(x), ncol(x), byrow = TRUE)
  done <- 0L
  for (i in seq_along(ranks)) {
    while (done < ranks[i]) {
      done <- done + 1L
      a <- a + tcrossprod(f$ud[, done], f$v[, done])
    }
    out[[i]] <- a
  }
  out
}

impute_svd <- function(train, ranks = rank_grid(train), nfolds = 5L, seed = 1L) {
  allowed <- allowed_values(train)
  folds <- cv_folds(train, nfolds, seed)
  mae <- matrix(NA_real_, nfolds, length(ranks))
  for (f in seq_len(nfolds)) {
    hidden <- folds[[f]]
    x <- train
    x[hidden] <- NA
    recon <- svd_reconstructions(x, ranks)
    for (i in seq_along(ranks)) {
      mae[f, i] <- mean(abs(round_to_allowed(recon[[i]], allowed)[hidden] - train[hidden]))
    }
  }
  k <- ranks[which.min(colMeans(mae))]
  a <- round_to_allowed(svd_reconstructions(train, k)[[1]], allowed)
  structure(fill_missing(train, a), rank = k, cv_mae = colMeans(mae))
}

# --- Iterative (EM) PCA ------------------------------------------------------------

# Starting from `start` (or the column means), fills the missing cells with the
# rank-k reconstruction, recentres, refits, until the filled cells move by
# less than `tol` relative to the whole filled matrix (Frobenius norms) or
# after `max_iter` rounds. Returns the unrounded filled matrix and the rounds.
em_pca <- function(x, k, start = NULL, tol = 1e-4, max_iter = 100L) {
  missing <- which(is.na(x))
  filled <- if (is.null(start)) mean_filled(x) else fill_missing(x, start)
  for (iter in seq_len(max_iter)) {
    means <- colMeans(filled)
    centred <- sweep(filled, 2, means)
    f <- top_factors(centred, k)
    recon <- tcrossprod(f$ud, f$v)
    recon <- sweep(recon, 2, means, "+")
    change <- sqrt(sum((recon[missing] - filled[missing])^2) / sum(filled^2))
    filled[missing] <- recon[missing]
    if (change < tol) break
  }
  structure(filled, iterations = iter)
}

# The rank grid is walked upwards, all folds at each rank, each fold's rank
# warm-started from its filled matrix of the rank below: that cuts the rounds
# several-fold and lands on nearly the same completion as a cold start (on
# bfi25 at the chosen rank, 99.98 % of the rounded cells agree). The walk stops
# once the mean error has not improved for `patience` ranks: higher ranks
# only overfit further and are the slowest to converge.
impute_empca <- function(train, ranks = rank_grid(train, 15L), nfolds = 5L, seed = 1L,
                         tol = 1e-4, max_iter = 100L, patience = 2L) {
  allowed <- allowed_values(train)
  folds <- cv_folds(train, nfolds, seed)
  mae <- matrix(NA_real_, nfolds, length(ranks))
  starts <- vector("list", nfolds)
  rounds <- 0L
  for (i in seq_along(ranks)) {
    for (f in seq_len(nfolds)) {
      hidden <- folds[[f]]
      x <- train
      x[hidden] <- NA
      starts[[f]] <- em_pca(x, ranks[i], starts[[f]], tol, max_iter)
      rounds <- rounds + attr(starts[[f]], "iterations")
      mae[f, i] <- mean(abs(round_to_allowed(starts[[f]], allowed)[hidden] - train[hidden]))
    }
    cv_mae <- colMeans(mae)
    if (i - which.min(cv_mae) >= patience) break
  }
  cv_mae <- colMeans(mae)
  k <- ranks[which.min(cv_mae)]
  filled <- em_pca(train, k, NULL, tol, max_iter)
  a <- round_to_allowed(filled, allowed)
  structure(fill_missing(train, a), rank = k, cv_mae = cv_mae,
            iterations = attr(filled, "iterations"), cv_rounds = rounds)
}

# --- mice, predictive mean matching ----------------------------------------------

# One imputation, five iterations. mice wants a data frame with syntactic,
# distinct names, so the columns are renamed and all made double: an integer
# column works too, but a mix of types would make the donors' values differ
# in storage from the column's. mice leaves alone the columns it drops as
# constant or collinear (they would stay NA); those cells, and any other
# cell mice left empty, get the column median and are counted in the
# attribute `left_to_median`.
impute_mice <- function(train, seed = 1L, m = 1L, maxit = 5L) {
  if (!requireNamespace("mice", quietly = TRUE)) stop("mice is not installed", call. = FALSE)
  df <- as.data.frame(train)
  names(df) <- sprintf("v%d", seq_len(ncol(df)))
  for (j in seq_along(df)) df[[j]] <- as.double(df[[j]])
  imp <- mice::mice(df, m = m, maxit = maxit, method = "pmm", printFlag = FALSE, seed = seed)
  out <- as.matrix(mice::complete(imp))
  dimnames(out) <- dimnames(train)
  left <- sum(is.na(out))
  if (left > 0L) out <- fill_missing(out, impute_median(train))
  # pmm takes donors' observed values, so every cell is already allowed;
  # rounding guards against a future mice that would not.
  out <- fill_missing(train, round_to_allowed(out, allowed_values(train)))
  structure(out, left_to_median = left,
            logged_events = if (is.null(imp$loggedEvents)) 0L else nrow(imp$loggedEvents))
}

# --- Quvera -----------------------------------------------------------------------

# The package with all its defaults (or the given `control` and further
# arguments of vorn_cv()), through the public interface only.
# A row whose few answers were all held out has nothing to learn from; such
# rows get the column medians, as for the median baseline, and are counted in
# the attribute `empty_rows` (none occurred in the recorded runs). The
# chosen penalty, the refit's iterations and its number of penalty values
# come along as attributes.
impute_quvera <- function(train, seed = 1L, control = Quvera::vorn_control(progress = FALSE),
                          ...) {
  suppressPackageStartupMessages(library(Quvera))
  empty <- rowSums(!is.na(train)) == 0L
  set.seed(seed)
  cv <- Quvera::vorn_cv(train[!empty, , drop = FALSE], control = control, ...)
  out <- impute_median(train)
  filled <- as.matrix(Quvera::complete(cv))
  storage.mode(filled) <- "double"
  out[!empty, ] <- filled
  structure(out, lambda = cv$lambda_chosen, iterations = sum(cv$nb_iter),
            values = length(cv$lambda), empty_rows = sum(empty))
}

# The methods by name, in the order of the tables.
bench_methods <- function() {
  list(quvera = impute_quvera, median = impute_median, svd = impute_svd,
       empca = impute_empca, mice = impute_mice)
}

# Mean absolute error and share of exact values on the hidden cells.
held_out_scores <- function(completed, hidden, truth) {
  c(mae = mean(abs(completed[hidden] - truth)), exact = mean(completed[hidden] == truth))
}
