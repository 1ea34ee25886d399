#' Multiple imputation of survey answers
#'
#' Fills in the missing answers `m` times, with draws that carry both the
#' uncertainty about the low-rank model and the uncertainty of each answer
#' given the model, and returns them as a `"mids"` object of the mice
#' package, so that `with(imp, lm(...))`, `pool()`, `complete(imp, k)` and
#' mice's diagnostic plots work as usual. Analyses pooled by Rubin's rules
#' then have honest standard errors, which one completion (see [complete()])
#' cannot give.
#'
#' @section How the imputations are drawn:
#' The penalty, and with it the number of factors, is chosen once, by
#' [vorn_cv()] on all the data (or taken from `fit`). Then
#' 1. the low-rank estimate is read as a factor model of the standardised
#'    answers, `y = mu + B f + e`: its right singular vectors and singular
#'    values give the starting loadings `B`, with one factor more than its
#'    rank while the model stays identified (the rank that completes answers
#'    best can merge two related scales in a small sample, and too few
#'    factors would impose their correlation on the imputations; one too
#'    many only adds variance, which step 3 carries). The item means `mu`, the
#'    loadings and each item's unexplained variance are estimated by maximum
#'    likelihood on the observed answers (EM). Unlike the shrunken low-rank
#'    estimate, the model then reproduces the items' means, variances and
#'    covariances, and its estimates stay valid when answers are missing at
#'    random;
#' 2. every observed answer is predicted from the respondent's other
#'    observed answers under that model;
#' 3. each imputation refits the factor model to a bootstrap sample of the
#'    respondents, which carries the uncertainty about the model, and
#'    predicts every missing answer from the respondent's observed answers
#'    (the conditional mean under the bootstrap model);
#' 4. each missing answer is filled by predictive mean matching: among the
#'    `donors` observed answers of the same item whose predictions (step 2)
#'    lie nearest to the missing answer's (step 3), one is drawn and its
#'    value taken, which carries the uncertainty of the answer given the
#'    model. The draw picks the donor at a random quantile of their answers,
#'    and the quantiles of a respondent's missing answers are correlated as
#'    those answers are under the model given the respondent's observed
#'    ones: answers skipped together then vary together, as the uncertainty
#'    about the respondent's factors moves them. Drawn independently, they
#'    would come out less related than they are, and scale reliabilities
#'    (Cronbach's alpha) biased low. Turning a normal score into one of a
#'    few discrete answers keeps only part of its correlation, so the
#'    scores' correlations are raised by what the donors' answers keep of
#'    them (the correlation of a score with the answer it picks).
#'
#' Every imputed answer is thus an answer that someone gave to the same
#' item: it respects the item's scale and the shape of its distribution
#' (skewed, lumpy or bounded) without a model for it. The bootstrap of step
#' 3 and the draw among the donors of step 4 together make the imputations
#' proper in Rubin's sense; `bench/mi-coverage.R` in the source repository
#' measures the bias and coverage of pooled estimates on simulated
#' questionnaires.
#'
#' @section Covariates:
#' An analysis variable left out of the imputation model has its relations
#' with the imputed items flattened toward zero. Include the covariates of
#' the later analyses in `data`: numeric columns with many distinct values
#' (age, income, a test score) take part in the model as continuous columns
#' (see [vorn()]), and factor items as items.
#'
#' @section Where the imputations run:
#' With a `future::plan()` set (multisession, a cluster of machines, a batch
#' scheduler through future.batchtools), the imputations run on it through
#' future.apply; without one, in `cores` forked processes for data of 200,000
#' cells or more and in this process otherwise. Each imputation draws its
#' random numbers from a stream of its own made from the seed of the caller,
#' so `set.seed()` gives the same imputations whatever the plan.
#'
#' @param data A data frame or numeric matrix with `NA` for the answers to
#'   impute, as for [vorn()].
#' @param m Number of imputations, a whole number of at least 2.
#' @param ... Further arguments of [vorn_cv()] (`values`, `lambda`, `loss`,
#'   `loss_const`, `control`, `exclude`, `continuous`, `nfolds`, `foldid`),
#'   used to choose the penalty.
#' @param fit Optionally a fit of `data` from [vorn_cv()] (or from [vorn()]
#'   with one penalty value), whose chosen penalty and settings are used
#'   instead of cross-validating again; `...` must then be empty.
#' @param donors Number of observed answers among which each missing answer
#'   draws its value (predictive mean matching), a whole number of at
#'   least 1. More donors let the draws carry the answers' relations more
#'   finely, fewer keep the donors' predictions closer to the missing
#'   answer's; 10 gave the least biased reliabilities in the coverage study.
#' @return A `"mids"` object (see `mice::mids`), whose `m` completed data
#'   sets have the class of columns of `data`: factors with their levels,
#'   integer and labelled columns, and the columns that are not modelled
#'   as they are. The fit used is stored as the attribute `"vorn_fit"`.
#' @seealso [complete()] for one completion; `mice::pool()`.
#' @examples
#' \donttest{
#' if (requireNamespace("mice", quietly = TRUE)) {
#'   set.seed(1)
#'   x <- bfi25[1:400, ]
#'   imp <- vorn_mi(x, m = 5)
#'   fits <- with(imp, lm(A1 ~ C1 + E1))
#'   summary(mice::pool(fits))
#' }
#' }
#' @export
vorn_mi <- function(data, m = 5, ..., fit = NULL, donors = 10) {
  if (inherits(data, "mids")) {
    stop(paste("`data` is already a set of imputations (a \"mids\" object);",
               "give the data with their missing answers, such as `imp$data`"),
         call. = FALSE)
  }
  if (!requireNamespace("mice", quietly = TRUE)) {
    stop(paste("vorn_mi() returns its imputations as a \"mids\" object of the package mice,",
               "which is not installed; install it with install.packages(\"mice\")"),
         call. = FALSE)
  }
  m <- check_count(m, "m", 2)
  donors <- check_count(donors, "donors", 1)
  fit <- mi_fit(data, fit, ...)
  i <- lambda_index(fit, NULL)
  observed <- fit_data(fit)
  if (!anyNA(observed)) {
    message("`data` has no missing answer in its modelled columns; each of the ", m,
            " imputations is `data` itself")
    return(as_mids(rep(list(data), m), data))
  }

  # The factor model of all the data: its rank (one more factor) and
  # starting loadings from the fit, its parameters by maximum likelihood.
  # Observed answers are predicted once, under it, for the matching. Its
  # matrices are small, so below the size where the imputations fork it runs
  # on one BLAS thread, as they do: threads only wait on each other there.
  y <- standardise(observed, fit$center, fit$scale)
  start <- widened_start(fit$V[[i]], fit$d[[i]] + fit$lambda[i] * fit$d_max,
                        answered_rows(observed), y)
  groups <- pattern_groups(is.na(y))
  model <- with_blas_threads_for(length(y), factor_em(y, start, groups = groups))
  # Matching compares predictions on the data's scale.
  matched <- with_blas_threads_for(length(y), factor_predictions(y, model, groups)$observed)
  matched <- unstandardise(matched, fit$center, fit$scale)
  draw <- function() draw_imputation(fit, observed, y, groups, model, matched, donors)
  jobs <- rep(list(draw), m)
  completed <- run_jobs(jobs, fit$control$cores, length(observed), seeded = TRUE)
  out <- as_mids(completed, data)
  attr(out, "vorn_fit") <- fit
  out
}

# One imputation: the factor model refitted to a bootstrap sample of the
# rows predicts the missing answers, and each takes the answer of a donor
# whose prediction (`matched`, on the data's scale) lies near its own, at a
# quantile correlated with those of the row's other missing answers.
draw_imputation <- function(fit, observed, y, groups, model, matched, donors) {
  rows <- sample.int(nrow(y), replace = TRUE)
  # The sample's rows keep the patterns of the rows they copy.
  sample_groups <- unname(split(seq_along(rows), group_labels(groups, nrow(y))[rows]))
  drawn <- factor_em(y[rows, , drop = FALSE], model, iterations = 25L, groups = sample_groups)
  post <- factor_posterior(y, drawn, groups)
  guess <- unstandardise(factor_predictions(y, drawn, groups, post)$missing, fit$center, fit$scale)
  pools <- donor_pools(observed, matched, guess, donors)
  spread <- residual_uniforms(y, drawn, groups, post, pool_attenuation(pools, dim(observed)))
  filled <- fill_from_pools(observed, pools, spread)
  rebuild_columns(filled, fit$x, fit$modelled, fit$values, cells = is.na(observed))
}

# The fit that chooses the penalty: the one given, or vorn_cv() on `data`.
mi_fit <- function(data, fit, ...) {
  if (is.null(fit)) return(naming_argument(vorn_cv(data, ...), "x", "data"))
  if (...length() > 0L) {
    stop("give either `fit` or further arguments of vorn_cv() in `...`, not both", call. = FALSE)
  }
  if (!inherits(fit, "vorn")) {
    stop(sprintf("`fit` must be a fit from vorn_cv() or vorn(), not %s", describe(fit)),
         call. = FALSE)
  }
  if (!identical(fit$x, data)) {
    stop("`fit` must be a fit of `data` itself", call. = FALSE)
  }
  fit
}

# The runs leave out rows with no observed answer: the low-rank estimate's
# singular values are those of the answered rows.
answered_rows <- function(mat) {
  sum(rowSums(!is.na(mat)) > 0)
}

# Predictive mean matching, column by column: each missing cell's pool is
# the `donors` observed cells of its column whose predictions (`matched`)
# lie nearest to its own (`guess`). Per column: the missing rows, and per
# missing row its donors' positions and answers, ordered by answer.
donor_pools <- function(observed, matched, guess, donors) {
  lapply(seq_len(ncol(observed)), function(j) {
    miss <- which(is.na(observed[, j]))
    if (length(miss) == 0L) return(NULL)
    have <- which(!is.na(observed[, j]))
    order_obs <- order(matched[have, j])
    pool <- nearest_pool(matched[have, j][order_obs], guess[miss, j], donors,
                         observed[have, j][order_obs])
    list(rows = miss, answers = pool$answers)
  })
}

# Each missing cell takes the answer of its pool at the quantile that its
# uniform number in `spread` (from residual_uniforms()) gives: a uniform
# number makes it a draw at random, and correlated ones make a row's imputed
# answers vary together.
fill_from_pools <- function(observed, pools, spread) {
  filled <- observed
  for (j in seq_along(pools)) {
    pool <- pools[[j]]
    if (is.null(pool)) next
    filled[pool$rows, j] <- pool$answers[cbind(seq_along(pool$rows),
                                               quantile_rank(spread[pool$rows, j],
                                                             ncol(pool$answers)))]
  }
  filled
}

quantile_rank <- function(u, k) pmin(pmax(ceiling(u * k), 1L), k)

# Per missing cell, how much of a normal score's correlation survives in the
# answer its pool gives at that score's quantile: g(w), the answer at rank
# ceil(pnorm(w) k) of the k sorted answers, has correlation E[w g(w)] / sd(g)
# with w, and two such answers correlate about that factor squared less than
# their normal scores do. A pool of equal answers has nothing to attenuate.
# Returns an n x p matrix, NA at observed cells.
pool_attenuation <- function(pools, dims) {
  out <- matrix(NA_real_, dims[1], dims[2])
  for (j in seq_along(pools)) {
    pool <- pools[[j]]
    if (is.null(pool)) next
    k <- ncol(pool$answers)
    density <- stats::dnorm(stats::qnorm(seq_len(k - 1L) / k))
    weight <- c(0, density) - c(density, 0)
    slope <- drop(pool$answers %*% weight)
    spread <- sqrt(pmax(rowMeans(pool$answers^2) - rowMeans(pool$answers)^2, 0))
    factor <- slope / spread
    factor[!(spread > 1e-8 * pmax(1, abs(rowMeans(pool$answers))))] <- 1
    out[pool$rows, j] <- pmin(pmax(factor, 0.05), 1)
  }
  out
}

# For each target, the k values of `sorted` nearest to it, ordered by their
# `answers` (ties at random): their positions and answers, one row per
# target. The k nearest lie in the window of 2k positions around the
# target's place; ties among them are broken at random.
nearest_pool <- function(sorted, target, k, answers) {
  n <- length(sorted)
  k <- min(k, n)
  place <- findInterval(target, sorted)
  offsets <- seq.int(-k + 1L, k)
  window <- outer(place, offsets, "+")
  window[window < 1L | window > n] <- NA
  distance <- abs(matrix(sorted[window], nrow(window)) - target)
  distance[is.na(distance)] <- Inf
  distance <- distance + stats::runif(length(distance), 0, 1e-12)
  # All targets at once: one ordering by (target, distance) gives each
  # target's window positions nearest first, one by (target, answer, random
  # number) the order of its k nearest by answer. The random numbers are
  # drawn target after target, k each.
  targets <- length(place)
  nearest <- t(matrix(column_order(distance), ncol = targets)[seq_len(k), , drop = FALSE])
  value <- matrix(answers[window[cbind(rep(seq_len(targets), k), as.vector(nearest))]], targets)
  tie_break <- matrix(stats::runif(targets * k), targets, k, byrow = TRUE)
  by_value <- t(matrix(column_order(value, tie_break), ncol = targets))
  picked <- matrix(nearest[cbind(rep(seq_len(targets), k), as.vector(by_value))], targets)
  positions <- matrix(window[cbind(rep(seq_len(targets), k), as.vector(picked))], targets)
  list(positions = positions, answers = matrix(answers[positions], targets))
}

# For each row of the matrix `key`, its column numbers ordered by the row's
# values (ties by `tie_break`, then by column), all rows together; the
# result holds ncol(key) numbers per row, row after row.
column_order <- function(key, tie_break = NULL) {
  row <- rep(seq_len(nrow(key)), ncol(key))
  o <- if (is.null(tie_break)) order(row, key) else order(row, key, tie_break)
  (o - 1L) %/% nrow(key) + 1L
}

# The completed data sets as mice's "mids": the data with .imp = 0 and each
# completion with its number, stacked.
as_mids <- function(completed, data) {
  frame <- function(x) as.data.frame(x)
  base <- frame(data)
  long <- do.call(rbind, c(list(base), lapply(completed, frame)))
  long <- cbind(.imp = rep(seq_along(c(0, completed)) - 1L, each = nrow(base)),
                .id = rep(seq_len(nrow(base)), length(completed) + 1L), long)
  out <- mice::as.mids(long, .imp = ".imp", .id = ".id")
  # as.mids() numbers the rows; the completed data keep the data's names.
  attr(out$data, "row.names") <- attr(base, "row.names") # nolint: object_name_linter.
  out
}
