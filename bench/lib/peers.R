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
    attr(out, "predictive") <- quvera_predictive(cv, seq_len(nrow(train)))
    return(out)
  }
  cv <- Quvera::vorn_cv(train[!empty, , drop = FALSE], control = control)
  out <- complete_median(train)
  filled <- as.matrix(Quvera::complete(cv))
  storage.mode(filled) <- "double"
  out[!empty, ] <- filled
  structure(out, choice = quvera_choice(cv), empty_rows = sum(empty),
            predictive = quvera_predictive(cv, which(!empty)))
}

# A function giving the fit's predictive distributions of the missing
# cells (complete(type = "prob"), its rows those of the data, `rows` the
# data's row of each of the fit's), or NULL where the fit has none: called
# after the clock stops.
quvera_predictive <- function(cv, rows) {
  function() {
    prob <- tryCatch(Quvera::complete(cv, type = "prob"), error = function(e) NULL)
    if (!is.null(prob)) prob$row <- rows[prob$row]
    prob
  }
}

# The solver, penalty, rank and relaxation that a cross-validated fit chose.
quvera_choice <- function(cv) {
  solver <- if (is.null(cv$solver)) "admm" else cv$solver
  if (!is.null(cv$mix)) solver <- paste(solver, "mixed with latent")
  relax <- if (is.null(cv$relax)) "" else sprintf(", relax %.1f", cv$relax)
  sprintf("%s, lambda %.3g, rank %d%s", solver, cv$lambda_chosen,
          cv$rank[match(cv$lambda_chosen, cv$lambda)], relax)
}

complete_median <- function(train) {
  med <- apply(train, 2, stats::median, na.rm = TRUE)
  a <- matrix(med, nrow(train), ncol(train), byrow = TRUE)
  fill_missing(train, round_to_allowed(a, allowed_values(train)))
}

# softImpute on the column-centred matrix, its penalties scored on a
# validation tenth of the training cells (rounded error), the best refitted
# on all training cells. The full path: ALS from lambda0() down to
# lambda0() / 100 with warm starts, each value's rank cap the previous fit's
# rank plus 2 (softImpute's own recipe), the best penalty refitted with its
# cap.
complete_softimpute <- function(train, seed = 1L, nlambda = 12L, max_rank = 50L) {
  v <- softimpute_validation(train, seed)
  cap_all <- min(max_rank, dim(train) - 1L)
  lambdas <- exp(seq(log(v$lambda0), log(v$lambda0 / 100), length.out = nlambda))
  err <- caps <- numeric(nlambda)
  warm <- NULL
  cap <- 2L
  for (i in seq_len(nlambda)) {
    fit <- softImpute::softImpute(v$fit_x, rank.max = cap, lambda = lambdas[i], type = "als",
                                  warm.start = warm)
    err[i] <- softimpute_error(fit, v)
    caps[i] <- cap
    cap <- min(sum(round(fit$d, 4) > 0) + 2L, cap_all)
    warm <- fit
  }
  best <- which.min(err)
  fit <- softImpute::softImpute(v$centred, rank.max = caps[best], lambda = lambdas[best],
                                type = "als")
  softimpute_completion(fit, v, lambdas[best])
}

# The lean configuration users of softImpute run at scale: a fixed rank cap
# of 10 and five penalties (0.3 down to 0.01 of lambda0()), ALS with warm
# starts, scored on the validation tenth; the best refitted on all training
# cells from its validation fit.
complete_softimpute_lean <- function(train, seed = 1L, rank_max = 10L,
                                     fractions = c(0.3, 0.1, 0.05, 0.02, 0.01)) {
  v <- softimpute_validation(train, seed)
  cap <- min(rank_max, dim(train) - 1L)
  fits <- vector("list", length(fractions))
  err <- numeric(length(fractions))
  warm <- NULL
  for (i in seq_along(fractions)) {
    fits[[i]] <- softImpute::softImpute(v$fit_x, rank.max = cap, lambda = fractions[i] * v$lambda0,
                                        type = "als", warm.start = warm)
    err[i] <- softimpute_error(fits[[i]], v)
    warm <- fits[[i]]
  }
  best <- which.min(err)
  fit <- softImpute::softImpute(v$centred, rank.max = cap, lambda = fractions[best] * v$lambda0,
                                type = "als", warm.start = fits[[best]])
  softimpute_completion(fit, v, fractions[best] * v$lambda0)
}

# The centred training matrix and its copy without a validation tenth of the
# observed cells (drawn from `seed`), with what scoring and completing need.
softimpute_validation <- function(train, seed) {
  means <- colMeans(train, na.rm = TRUE)
  centred <- sweep(train, 2, means)
  set.seed(seed)
  observed <- which(!is.na(train))
  valid <- observed[sample.int(length(observed), round(0.1 * length(observed)))]
  fit_x <- centred
  fit_x[valid] <- NA
  list(train = train, allowed = allowed_values(train), means = means, centred = centred,
       fit_x = fit_x, valid = valid, rows = (valid - 1L) %% nrow(train) + 1L,
       cols = (valid - 1L) %/% nrow(train) + 1L, lambda0 = softImpute::lambda0(fit_x))
}

# A fit's rounded mean absolute error on the validation cells.
softimpute_error <- function(fit, v) {
  guess <- matrix(NA_real_, nrow(v$train), ncol(v$train))
  guess[v$valid] <- softImpute::impute(fit, v$rows, v$cols) + v$means[v$cols]
  mean(abs(round_to_allowed(guess, v$allowed)[v$valid] - v$train[v$valid]))
}

softimpute_completion <- function(fit, v, lambda) {
  filled <- sweep(softImpute::complete(v$centred, fit), 2, v$means, "+")
  structure(fill_missing(v$train, round_to_allowed(filled, v$allowed)),
            choice = sprintf("lambda0/%.3g, rank %d", v$lambda0 / lambda,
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

# mdgc's Gaussian copula with its defaults (stochastic variance-reduced
# gradient fit), on the process's cores and with its fast normal
# approximations: items with two answers as logicals, the others as ordered
# factors (levels: their observed values). A missing answer takes the
# median of its predictive distribution; mdgc's own imputation (the most
# probable answer) is scored beside it (attribute `also`).
complete_mdgc <- function(train, seed = 1L) {
  allowed <- allowed_values(train)
  df <- as.data.frame(train)
  for (j in seq_along(df)) {
    df[[j]] <- if (length(allowed[[j]]) == 2L) df[[j]] == allowed[[j]][2] else
      ordered(df[[j]], levels = allowed[[j]])
  }
  res <- mdgc::mdgc(df, seed = seed, n_threads = bench_cores(), use_aprx = TRUE)
  median_fill <- train
  for (i in which(rowSums(is.na(train)) > 0L)) {
    for (j in which(is.na(train[i, ]))) {
      prob <- res$imputed[[i]][[j]]
      median_fill[i, j] <- allowed[[j]][which(cumsum(prob) >= 0.5 * sum(prob))[1]]
    }
  }
  own <- vapply(res$ximp, function(v) if (is.logical(v)) as.numeric(v) + 1 else
    as.numeric(v), numeric(nrow(train)))
  own <- vapply(seq_along(allowed), function(j) allowed[[j]][own[, j]], numeric(nrow(train)))
  structure(median_fill, choice = "predictive median",
            also = list(`mdgc's own (most probable)` = fill_missing(train, own)))
}

# missRanger's chained random forests as its documentation runs them:
# predictive mean matching over 3 donors (so every fill is an observed
# answer of its column) and 100 trees per forest, at most 10 rounds.
complete_missranger <- function(train, seed = 1L) {
  df <- as.data.frame(train)
  names(df) <- sprintf("v%d", seq_len(ncol(df)))
  out <- missRanger::missRanger(df, pmm.k = 3L, num.trees = 100L, seed = seed, verbose = 0,
                                num.threads = bench_cores())
  out <- as.matrix(out)
  dimnames(out) <- dimnames(train)
  structure(fill_missing(train, out), choice = "pmm.k 3, 100 trees")
}

# The cores this process may run on (a run held to some with taskset).
bench_cores <- function() {
  max(1L, length(tryCatch(parallel::mcaffinity(), error = function(e) NULL)))
}

# In the child: one completion by `method`, timed by measure() after its
# packages are loaded and it has completed a tiny questionnaire once.
time_completion <- function(method, train, seed) {
  m <- completion_methods()[[method]]
  measure(m$fn(train, seed = seed), packages = m$packages, key = method,
          warm = function() m$fn(data_simulated(n = 60L, p = 8L, seed = 7L), seed = 1L))
}

# The contenders by name, in the order of the tables, with the packages each
# needs.
completion_methods <- function() {
  list(
    quvera = list(fn = complete_quvera, label = "Quvera", packages = "Quvera"),
    softimpute = list(fn = complete_softimpute, label = "softImpute", packages = "softImpute"),
    softimpute_lean = list(fn = complete_softimpute_lean, label = "softImpute lean",
                           packages = "softImpute"),
    imputePCA = list(fn = complete_pca, label = "missMDA imputePCA", packages = "missMDA"),
    imputeMCA = list(fn = complete_mca, label = "missMDA imputeMCA", packages = "missMDA"),
    mice = list(fn = complete_mice, label = "mice pmm", packages = "mice"),
    # mdgc's threads each call BLAS: with OpenBLAS's own threads beside
    # them the two cores are oversubscribed, and bfi25 took 60 s instead
    # of 12.6 s (bench/README.md, Findings). It runs with one BLAS thread.
    mdgc = list(fn = complete_mdgc, label = "mdgc", packages = "mdgc",
                env = c(OPENBLAS_NUM_THREADS = "1")),
    missRanger = list(fn = complete_missranger, label = "missRanger",
                      packages = c("missRanger", "ranger"))
  )
}

# A timed completion's scores: held-out MAE and share of exact answers, the
# choices it made, and the MAE of any other completion it gave beside its
# own (attribute `also`).
completion_scores <- function(completed, hidden, truth) {
  sc <- held_out_scores(completed, hidden, truth)
  also <- attr(completed, "also")
  notes <- vapply(names(also), function(n) {
    sprintf("%s: MAE %.4f", n, mean(abs(also[[n]][hidden] - truth)))
  }, "")
  choice <- attr(completed, "choice")
  list(mae = sc[["mae"]], exact = sc[["exact"]],
       choice = paste(c(choice[nzchar(choice %||% "")], notes), collapse = "; "))
}
