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
#' The penalty is chosen once, by [vorn_cv()] on all the data (or taken from
#' `fit`). Each imputation then
#' 1. fits the model again, at that penalty, to a bootstrap sample of the
#'    respondents, which carries the uncertainty about the model (its item
#'    means, its low-rank directions and their strength);
#' 2. reads the fitted model as a factor model of the standardised answers:
#'    loadings `B = V diag(d) / sqrt(n)` from the low-rank estimate's
#'    singular values `d` and right singular vectors `V`, and for each item
#'    the variance that the factors leave unexplained;
#' 3. predicts every missing answer from the respondent's observed answers
#'    (the conditional mean under the bootstrap model), and every observed
#'    answer from the respondent's other observed answers (under the model
#'    fitted to all the data);
#' 4. fills each missing answer by predictive mean matching: among the 5
#'    observed answers of the same item whose predictions lie nearest to the
#'    missing answer's, one is drawn at random and its value is taken.
#'
#' Every imputed answer is thus an answer that someone gave to the same
#' item: it respects the item's scale and the shape of its distribution
#' (skewed, lumpy or bounded), without a model for it. The matching needs
#' only that the predictions rank answers well, so the shrinkage of the
#' low-rank estimate does not pull the imputations toward the item means.
#' The bootstrap of step 1 and the draw among the donors of step 4 together
#' make the imputations proper in Rubin's sense; `bench/mi-coverage.R` in
#' the source repository measures the coverage of pooled intervals on
#' simulated questionnaires.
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
#'   least 1.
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
vorn_mi <- function(data, m = 5, ..., fit = NULL, donors = 5) {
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

  # Observed answers are predicted once, under the model of all the data.
  y <- standardise(observed, fit$center, fit$scale)
  model <- factor_model(fit$V[[i]], fit$d[[i]], answered_rows(observed), y)
  matched <- factor_predictions(y, model)$observed

  # Matching compares predictions on the data's scale.
  matched <- unstandardise(matched, fit$center, fit$scale)
  draw <- function() draw_imputation(fit, observed, i, matched, donors)
  jobs <- rep(list(draw), m)
  completed <- run_jobs(jobs, fit$control$cores, length(observed), seeded = TRUE)
  out <- as_mids(completed, data)
  attr(out, "vorn_fit") <- fit
  out
}

# One imputation: the model refitted to a bootstrap sample predicts the
# missing answers, and each takes the answer of a donor whose prediction
# (`matched`, on the data's scale) lies near its own.
draw_imputation <- function(fit, observed, i, matched, donors) {
  drawn <- bootstrap_model(fit, observed, i)
  y <- standardise(observed, drawn$center, drawn$scale)
  guess <- unstandardise(factor_predictions(y, drawn$model)$missing, drawn$center, drawn$scale)
  filled <- match_donors(observed, matched, guess, donors)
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

# The model refitted at the chosen penalty to a bootstrap sample of the
# rows, with the path of the fit down to that penalty for warm starts.
bootstrap_model <- function(fit, observed, i) {
  rows <- sample.int(nrow(observed), replace = TRUE)
  sample <- observed[rows, , drop = FALSE]
  control <- fit$control
  control$progress <- FALSE
  problem <- model_problem(sample, fit$values, fit$loss, fit$loss_const, control,
                           is_continuous(fit))
  path <- fit_path(problem, fit$lambda[seq_len(i)], fit$loss, control)
  k <- path$fitted
  list(center = problem$center, scale = problem$scale,
       model = factor_model(path$V[[k]], path$d[[k]], answered_rows(sample), problem$x))
}

# The runs leave out rows with no observed answer: the low-rank estimate's
# singular values are those of the answered rows.
answered_rows <- function(mat) {
  sum(rowSums(!is.na(mat)) > 0)
}

# The low-rank estimate as a factor model of the standardised answers y:
# loadings B = V diag(d) / sqrt(n), so that B B' = Z'Z / n, and per item
# the variance of its observed answers that B B' leaves unexplained, with
# a floor that keeps every item's predictions defined.
factor_model <- function(V, d, n, y) {
  r <- ncol(V)
  B <- V * rep(d[seq_len(r)] / sqrt(n), each = nrow(V))
  total <- colMeans(y^2, na.rm = TRUE)
  total[!is.finite(total)] <- 1
  explained <- rowSums(B^2)
  list(B = B, psi = pmax(total - explained, 0.05 * total, 1e-8))
}

# Conditional means under the factor model y = B f + e, f ~ N(0, I),
# e ~ N(0, diag(psi)). For a row with observed answers O the factors have
# precision P = I + B_O' diag(1 / psi_O) B_O and mean a = P^-1 B_O' y_O /
# psi_O; a missing answer j is predicted as b_j' a, and an observed one from
# the row's other answers, which by a rank-one downdate of P is
# (b_j' a - h_j y_j) / (1 - h_j) with h_j = b_j' P^-1 b_j / psi_j. Rows
# sharing a pattern of missing answers share one inverse.
factor_predictions <- function(y, model) {
  B <- model$B
  psi <- model$psi
  r <- ncol(B)
  missing <- is.na(y)
  out_missing <- matrix(NA_real_, nrow(y), ncol(y))
  out_observed <- matrix(NA_real_, nrow(y), ncol(y))
  if (r == 0L) {
    out_missing[missing] <- 0
    out_observed[!missing] <- 0
    return(list(missing = out_missing, observed = out_observed))
  }
  patterns <- apply(missing, 1, function(row) paste(which(row), collapse = ","))
  for (rows in split(seq_len(nrow(y)), patterns)) {
    o <- !missing[rows[1], ]
    Bo <- B[o, , drop = FALSE]
    Pinv <- solve(diag(1, r) + crossprod(Bo / psi[o], Bo))
    yo <- y[rows, o, drop = FALSE]
    a <- (yo %*% (Bo / psi[o])) %*% Pinv
    if (any(!o)) out_missing[rows, !o] <- a %*% t(B[!o, , drop = FALSE])
    if (any(o)) {
      h <- rowSums((Bo %*% Pinv) * Bo) / psi[o]
      fitted <- a %*% t(Bo)
      out_observed[rows, o] <- (fitted - yo * rep(h, each = length(rows))) /
        rep(1 - h, each = length(rows))
    }
  }
  list(missing = out_missing, observed = out_observed)
}

# Predictive mean matching, column by column: each missing cell takes the
# observed answer of one of the `donors` observed cells whose predictions
# (`matched`) lie nearest to its own (`guess`), drawn at random.
match_donors <- function(observed, matched, guess, donors) {
  filled <- observed
  for (j in seq_len(ncol(observed))) {
    miss <- which(is.na(observed[, j]))
    if (length(miss) == 0L) next
    have <- which(!is.na(observed[, j]))
    order_obs <- order(matched[have, j])
    sorted <- matched[have, j][order_obs]
    answers <- observed[have, j][order_obs]
    filled[miss, j] <- answers[nearest_donor(sorted, guess[miss, j], donors)]
  }
  filled
}

# For each target, the position in `sorted` of one of the k values nearest
# to it, drawn at random. The k nearest lie in the window of 2k positions
# around the target's place; ties among them are broken at random.
nearest_donor <- function(sorted, target, k) {
  n <- length(sorted)
  k <- min(k, n)
  place <- findInterval(target, sorted)
  offsets <- seq.int(-k + 1L, k)
  window <- outer(place, offsets, "+")
  window[window < 1L | window > n] <- NA
  distance <- abs(matrix(sorted[window], nrow(window)) - target)
  distance[is.na(distance)] <- Inf
  distance <- distance + stats::runif(length(distance), 0, 1e-12)
  pick <- vapply(seq_len(nrow(distance)), function(row) {
    nearest <- order(distance[row, ])[seq_len(k)]
    nearest[sample.int(k, 1L)]
  }, integer(1))
  window[cbind(seq_along(place), pick)]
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
