# The completions Quvera is compared with, and Quvera's own main job. Each
# complete_*() takes the training matrix (double, NA for the cells to fill)
# and a seed and returns it completed: observed cells as given, every filled
# cell one of the allowed values of its column (its distinct observed
# values), the choices made along the way as attributes. Peers that fill with
# real numbers are rounded to the nearest allowed value, clamped to the
# column's range. Uses allowed_values(), round_to_allowed() and fill_missing()
# of datasets.R.

# Quvera with all its defaults: vorn_cv() then complete(). A row whose few
# answers were all held out has nothing to learn from; such rows get the
# column medians and are counted in the attribute `empty_rows`. Without such
# rows the data go to Quvera as they are, with no copy of them made here.
complete_quvera <- function(train, seed = 1L) {
  suppressPackageStartupMessages(library(Quvera))
  empty <- rowSums(!is.na(train)) == 0L
  control <- Quvera::vorn_control(progress = FALSE)
  set.seed(seed)
  if (!any(empty)) {
    cv <- Quvera::vorn_cv(train, control = control)
    out <- Quvera::complete(cv)
    storage.mode(out) <- "double"
    # Set in place: structure() would copy the completed matrix.
    attr(out, "choice") <- quvera_choice(cv)
    attr(out, "empty_rows") <- 0L
    return(out)
  }
  cv <- Quvera::vorn_cv(train[!empty, , drop = FALSE], control = control)
  out <- complete_median(train)
  filled <- as.matrix(Quvera::complete(cv))
  storage.mode(filled) <- "double"
  out[!empty, ] <- filled
  structure(out, choice = quvera_choice(cv), empty_rows = sum(empty))
}

# The solver, penalty, rank and relaxation that a cross-validated fit chose.
quvera_choice <- function(cv) {
  solver <- if (is.null(cv$solver)) "admm" else cv$solver
  relax <- if (is.null(cv$relax)) "" else sprintf(", relax %.1f", cv$relax)
  sprintf("%s, lambda %.3g, rank %d%s", solver, cv$lambda_chosen,
          cv$rank[match(cv$lambda_chosen, cv$lambda)], relax)
}

complete_median <- function(train) {
  med <- apply(train, 2, stats::median, na.rm = TRUE)
  a <- matrix(med, nrow(train), ncol(train), byrow = TRUE)
  fill_missing(train, round_to_allowed(a, allowed_values(train)))
}

# softImpute's alternating least squares on the column-centred matrix, along
# a path of penalties from lambda0() down to lambda0() / 100 with warm starts.
# The path is scored on a validation tenth of the training cells: each value's
# rank cap is the previous fit's rank plus 2 (softImpute's own recipe), and
# the penalty with the least rounded error, with its cap, is refitted on all
# training cells.
complete_softimpute <- function(train, seed = 1L, nlambda = 12L, max_rank = 50L) {
  allowed <- allowed_values(train)
  means <- colMeans(train, na.rm = TRUE)
  centred <- sweep(train, 2, means)
  set.seed(seed)
  observed <- which(!is.na(train))
  valid <- observed[sample.int(length(observed), round(0.1 * length(observed)))]
  fit_x <- centred
  fit_x[valid] <- NA
  cap_all <- min(max_rank, dim(train) - 1L)
  lambdas <- exp(seq(log(softImpute::lambda0(fit_x)), log(softImpute::lambda0(fit_x) / 100),
                     length.out = nlambda))
  rows <- (valid - 1L) %% nrow(train) + 1L
  cols <- (valid - 1L) %/% nrow(train) + 1L
  err <- caps <- numeric(nlambda)
  warm <- NULL
  cap <- 2L
  for (i in seq_len(nlambda)) {
    fit <- softImpute::softImpute(fit_x, rank.max = cap, lambda = lambdas[i], type = "als",
                                  warm.start = warm)
    guess <- matrix(NA_real_, nrow(train), ncol(train))
    guess[valid] <- softImpute::impute(fit, rows, cols) + means[cols]
    err[i] <- mean(abs(round_to_allowed(guess, allowed)[valid] - train[valid]))
    caps[i] <- cap
    rank <- sum(round(fit$d, 4) > 0)
    cap <- min(rank + 2L, cap_all)
    warm <- fit
  }
  best <- which.min(err)
  fit <- softImpute::softImpute(centred, rank.max = caps[best], lambda = lambdas[best],
                                type = "als")
  filled <- sweep(softImpute::complete(centred, fit), 2, means, "+")
  structure(fill_missing(train, round_to_allowed(filled, allowed)),
            choice = sprintf("lambda0/%.3g, rank %d", lambdas[1] / lambdas[best],
                             sum(round(fit$d, 4) > 0)))
}

# missMDA's regularised iterative PCA, its rank chosen by generalised
# cross-validation (estim_ncpPCA, method.cv = "gcv") over 0..min(10, p - 2).
complete_pca <- function(train, seed = 1L, ncp_max = 10L) {
  set.seed(seed)
  ncp <- choose_pca_rank(train, ncp_max)
  res <- missMDA::imputePCA(as.data.frame(train), ncp = ncp)
  filled <- as.matrix(res$completeObs)
  structure(fill_missing(train, round_to_allowed(filled, allowed_values(train))),
            choice = sprintf("rank %d", ncp))
}

choose_pca_rank <- function(train, ncp_max) {
  est <- missMDA::estim_ncpPCA(as.data.frame(train), ncp.min = 0,
                               ncp.max = min(ncp_max, ncol(train) - 2L),
                               method.cv = "gcv", verbose = FALSE)
  est$ncp
}

# missMDA's regularised iterative multiple correspondence analysis with the
# items as factors (levels: their observed values); each missing answer takes
# the category of largest fitted indicator. Its own cross-validation
# (estim_ncpMCA) refits the whole analysis many times over; the rank is
# instead the one generalised cross-validation gives the items as numbers,
# the same count of dimensions the PCA keeps.
complete_mca <- function(train, seed = 1L, ncp_max = 10L) {
  set.seed(seed)
  ncp <- max(1L, choose_pca_rank(train, ncp_max))
  allowed <- allowed_values(train)
  df <- as.data.frame(train)
  for (j in seq_along(df)) df[[j]] <- factor(df[[j]], levels = allowed[[j]])
  res <- missMDA::imputeMCA(df, ncp = ncp)
  filled <- vapply(res$completeObs, function(v) as.numeric(as.character(v)),
                   numeric(nrow(train)))
  filled <- matrix(filled, nrow(train), ncol(train))
  structure(fill_missing(train, filled), choice = sprintf("rank %d", ncp))
}

# mice, predictive mean matching, one imputation, five iterations. mice wants
# syntactic, distinct names and one storage type; columns it drops as
# constant or collinear stay empty and get the column median (counted in the
# attribute `left_to_median`).
complete_mice <- function(train, seed = 1L, maxit = 5L) {
  df <- as.data.frame(train)
  names(df) <- sprintf("v%d", seq_len(ncol(df)))
  for (j in seq_along(df)) df[[j]] <- as.double(df[[j]])
  imp <- mice::mice(df, m = 1L, maxit = maxit, method = "pmm", printFlag = FALSE, seed = seed)
  out <- as.matrix(mice::complete(imp))
  dimnames(out) <- dimnames(train)
  left <- sum(is.na(out))
  if (left > 0L) out <- fill_missing(out, complete_median(train))
  structure(fill_missing(train, out),
            choice = if (left) sprintf("%d cells to median", left) else "",
            left_to_median = left)
}

# The contenders by name, in the order of the tables, with the packages each
# needs.
completion_methods <- function() {
  list(
    quvera = list(fn = complete_quvera, label = "Quvera", packages = "Quvera"),
    softimpute = list(fn = complete_softimpute, label = "softImpute", packages = "softImpute"),
    imputePCA = list(fn = complete_pca, label = "missMDA imputePCA", packages = "missMDA"),
    imputeMCA = list(fn = complete_mca, label = "missMDA imputeMCA", packages = "missMDA"),
    mice = list(fn = complete_mice, label = "mice pmm", packages = "mice")
  )
}
