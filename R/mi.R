#' Multiple imputation of survey answers
#'
#' Fills in the missing answers `m` times, with draws that carry both the
#' uncertainty about the imputation model and the uncertainty of each answer
#' given the model, and returns them as a `"mids"` object of the mice
#' package, so that `with(imp, lm(...))`, `pool()` and `complete(imp, k)`
#' work as usual. Analyses pooled by Rubin's rules
#' then have honest standard errors, which one completion (see [complete()])
#' cannot give.
#'
#' @section How the imputations are drawn:
#' 1. The answers, standardised, are read as a factor model,
#'    `y = mu + B f + e`, whose item means `mu`, loadings `B` and unique
#'    variances are estimated by maximum likelihood on the observed answers
#'    (EM), so that the model reproduces the items' means, variances and
#'    covariances and stays valid when answers are missing at random. Its
#'    number of factors is chosen for the analyses to come, not for
#'    predicting single answers: models with 0, 1, 2, ... factors are fitted
#'    in turn, and the model has one factor more than the count with the
#'    least Bayesian information criterion (BIC) of its observed-data
#'    likelihood, unless `nfactors` sets it. Too few factors merge related
#'    scales and impose one correlation on them; a factor too many only adds
#'    variance, which step 3 carries.
#'    The result says which count was used and why (`print(imp)`,
#'    `imp$vorn$criterion`);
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
#'    few discrete answers keeps only some of its correlation, so the
#'    scores' correlations are raised by what the donors' answers keep of
#'    them (the correlation of a score with the answer it picks).
#'
#' Every imputed answer is thus an answer that someone gave to the same
#' item: it respects the item's scale and the shape of its distribution
#' (skewed, lumpy or bounded) without a model for it. The bootstrap of step
#' 3 and the draw among the donors of step 4 together make the imputations
#' proper in Rubin's sense; the imputation suite of the benchmark in the
#' source repository measures the bias and coverage of pooled estimates on
#' simulated questionnaires and on answers removed from a real one.
#'
#' On large data two steps take a shortcut with the same aim. Above 20,000
#' respondents the counts of factors are compared on a random sample of
#' 20,000 of them (the chosen model is then fitted to all). Above 5,000
#' patterns of missing answers (planned missingness gives nearly one per
#' respondent) the correlated scores of step 4 are drawn through the
#' factors, as a shared factor draw plus independent noise per answer,
#' which has the same correlations; respondents whose raised correlations
#' no factor structure gives keep the draw of smaller data.
#'
#' @section Drawing from the latent model:
#' With `method = "latent"` the imputations are drawn from the ordinal
#' latent model instead (see the section The latent model of
#' [vorn_control()]): each item's answers are a latent normal score cut at
#' thresholds read off the item's distribution of answers, and the scores
#' follow a factor model, with one factor more than step 1 chooses (two
#' more than the count of least BIC), or `nfactors`. The model is fitted to all the data by stochastic EM; then
#' each imputation
#' 1. draws a bootstrap sample of the respondents, re-reads the thresholds
#'    off its answers and re-estimates the factor model on it, starting from
#'    the fit to all the data, which carries the uncertainty about the
#'    model;
#' 2. draws each respondent's scores under that model within the intervals
#'    of their observed answers, and their factors from the posterior given
#'    those scores;
#' 3. fills each missing answer with the candidate whose interval holds the
#'    score that the drawn factors and a normal draw of the item's own
#'    variance give; a continuous column takes the score on its own scale
#'    (rounded when its values are whole numbers). The model's share of
#'    careless answers is held at zero: the imputations reproduce the
#'    answers as given, careless ones included.
#'
#' A row's missing answers share its draw of the factors, so they vary
#' together as the model says, and every answer is a candidate of its item.
#' In the imputation suite of the benchmark in the source repository
#' (simulated questionnaires of 12 and 60 items, three of 25 to 150 items
#' with covariates, bfi with answers removed) its pooled intervals covered
#' as the donors' did, within Monte Carlo noise, and better on bfi, with
#' less bias in scale reliabilities (Cronbach's alpha), intervals as wide
#' (within 5 %) and 1.3 to 1.5 times their time; the donors stay the
#' default (`bench/README.md`, Findings). Columns of categories are not part of the latent model: with
#' them, use the default method, or leave them out through `exclude`.
#' `donors` is not used.
#'
#' @section Covariates:
#' An analysis variable left out of the imputation model has its relations
#' with the imputed items flattened toward zero. Include the covariates of
#' the later analyses in `data`: numeric columns with many distinct values
#' (age, income, a test score) take part in the model as continuous columns
#' (see [vorn()]), factor items as items, and unordered factors of their
#' own categories (a region, a party) as columns of categories.
#'
#' @section Columns of categories:
#' Unordered factors and labelled columns of categories (an education, a
#' region; see the section Columns of [vorn()]) are imputed too. Each
#' enters the factor model of step 1 as the indicators of its categories
#' (one per category but the most common, standardised), so that its
#' relations with the items and covariates are estimated with theirs and
#' the items are predicted from it. In each imputation a missing category
#' is drawn first, with its probabilities given the row's observed answers
#' under the bootstrap model of step 3: the model's share of each category
#' times the likelihood of the row's answers given that category's
#' indicators, which makes them the probabilities of a linear discriminant
#' analysis. The row's missing answers are then predicted given the drawn
#' category (steps 3 and 4), so that the two vary together. The bootstrap
#' carries the uncertainty about the model, the draw that of the category
#' given it. A factor comes back a factor of its levels, a labelled column
#' keeps its labels. The imputation suite measures the pooled category
#' shares and a regression on the categories beside mice's polyreg: the
#' shares cover as polyreg's do; the coefficients of the regression cover
#' too, but on a simulated design are biased by 4 to 13 % of their size,
#' polyreg's by up to 5 %, and their intervals are a few percent wider.
#'
#' @section Columns that are not imputed:
#' Text, dates, row identifiers, unordered factors that share their levels
#' with another column (a battery of rating items given as labels), have
#' more than 50 levels or hold numbers as levels, and columns named in
#' `exclude` are neither modelled nor imputed: they come back as they are,
#' and a message names those that keep missing values. A rating scale that
#' `haven::as_factor()` turned into unordered factors of its labels is
#' imputed when given as ordered factors or as its codes; when such columns
#' hold the only missing values, vorn_mi() stops and says so. List columns
#' cannot be held by a `"mids"` object and are refused.
#'
#' @section Working with the result:
#' `with()`, `mice::pool()`, `complete(imp, k)` (the data's own class and
#' column attributes, labels included) and mice's `densityplot()` and
#' `stripplot()` work as for mice's imputations. `plot(imp)` shows the
#' observed and imputed answers of each item side by side (see
#' [plot.vorn_mids()]). The imputed columns' method is `"vorn_mi"`, and
#' mice refuses to continue them (`mice::mice.mids()`): call vorn_mi()
#' again with a larger `m` for more imputations. Progress is reported
#' through progressr, with the handlers the user set (for example
#' `progressr::handlers(global = TRUE)`), from the workers too.
#'
#' @section Where the imputations run:
#' With a `future::plan()` set (multisession, a cluster of machines, a batch
#' scheduler through future.batchtools), the imputations run on it through
#' future.apply; without one, in `cores` forked processes for data of 200,000
#' cells or more and in this process otherwise. Each imputation draws its
#' random numbers from a stream of its own made from the seed of the caller,
#' so `set.seed()` gives the same imputations whatever the plan.
#'
#' Imputations that need more memory than the machine has available are
#' refused before any work, with what they would need: each draw holds
#' several copies of the data, forked draws run side by side, and each
#' imputation is kept as a completed copy. Fewer imputations or
#' `control = vorn_control(cores = 1)` need less. The benchmark in the
#' source repository (`bench/README.md`) records the time and memory of
#' `m = 5` on 200,000 respondents and 300 items.
#'
#' @param data A data frame or numeric matrix with `NA` for the answers to
#'   impute, as for [vorn()].
#' @param m Number of imputations, a whole number of at least 2.
#' @param ... Settings that say what the data are, as for [vorn()]:
#'   `values`, `exclude`, `continuous` and `control` (its `cores`).
#' @param fit Optionally a fit of `data` from [vorn()] or [vorn_cv()], whose
#'   settings (candidates, excluded and continuous columns, `cores`) are
#'   used; `...` must then be empty.
#' @param donors Number of observed answers among which each missing answer
#'   draws its value (predictive mean matching), a whole number of at
#'   least 1. More donors let the draws carry the answers' relations more
#'   finely, fewer keep the donors' predictions closer to the missing
#'   answer's; 10 gave the least biased reliabilities in the coverage study.
#' @param nfactors The factor model's number of factors, a whole number of
#'   at least 0 (0: the items are imputed from their own distributions
#'   alone); `NULL` chooses it by BIC, with one factor more. At most the
#'   largest number for which the model of the data's columns is
#'   identified.
#' @param method How the missing answers are drawn: `"donors"` (the
#'   default), by predictive mean matching from the factor model of the
#'   standardised answers, as described above; or `"latent"`, from the
#'   ordinal latent model through the items' thresholds (see the section
#'   Drawing from the latent model).
#' @return A `"mids"` object (see `mice::mids`) of class
#'   `c("vorn_mids", "mids")`, whose `m` completed data sets have the class
#'   of `data` and of its columns: factors with their levels, integer and
#'   labelled columns, and the columns that are not modelled as they are.
#'   Its element `vorn` holds `method`, `nfactors`, the number of factors
#'   used, `chosen_by` (`"BIC"` or `"nfactors"`), `criterion` (the
#'   log-likelihood and BIC of each count tried) and the `fit` given.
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
vorn_mi <- function(data, m = 5, ..., fit = NULL, donors = 10, nfactors = NULL,
                    method = c("donors", "latent")) {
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
  if (!is.null(nfactors)) nfactors <- check_count(nfactors, "nfactors", 0)
  method <- check_choice(method, c("donors", "latent"), "method")
  check_mi_data(data)
  setup <- mi_setup(data, fit, ...)
  if (method == "latent" && length(setup$categories) > 0L) {
    stop(latent_categories_refused(setup), call. = FALSE)
  }
  observed <- setup$mat
  unimputed <- unimputed_columns(data, imputed_positions(setup))
  missing <- anyNA(observed) ||
    any(vapply(unclass(data)[imputed_positions(setup)], anyNA, logical(1)))
  if (!missing && any(vapply(unclass(data)[unimputed], is.factor, logical(1)))) {
    stop(only_unimputed_missing(data, unimputed), call. = FALSE)
  }
  if (length(unimputed) > 0L) message(unimputed_note(data, unimputed))
  if (!missing) {
    message("`data` has no missing answer in its modelled columns; each of the ", m,
            " imputations is `data` itself")
    return(as_mids(rep(list(data), m), data, setup, NULL))
  }

  check_memory_mi(dim(observed), m, jobs_at_once(setup$cores, length(observed), m))

  # The progressor lives in this frame, which outlives all its steps.
  progress <- mi_progress(m)
  drawn <- if (method == "latent") {
    impute_latent_draws(setup, m, nfactors, progress)
  } else {
    impute_draws(setup, m, donors, nfactors, progress)
  }
  as_mids(drawn$completed, data, setup, drawn$chosen)
}

# The `m` completed data sets of the data of `setup` (from mi_setup()), and
# how the factor model was chosen (`chosen`); `progress()` is called once
# for the model and once per imputation.
impute_draws <- function(setup, m, donors, nfactors, progress) {
  observed <- setup$mat
  # The factor model of all the data, its number of factors chosen for the
  # analyses to come (see choose_factor_model()) and its parameters by
  # maximum likelihood. Observed answers are predicted once, under it, for
  # the matching. Its matrices are small, so below the size where the
  # imputations fork it runs on one BLAS thread, as they do: threads only
  # wait on each other there.
  # Columns of categories join the model as their standardised indicators,
  # after the modelled columns.
  ind <- category_indicators(setup$x, setup$categories)
  y <- cbind(standardise(observed, setup$center, setup$scale), ind)
  groups <- pattern_groups(is.na(y))
  cells <- observed_cells(y)
  chosen <- with_blas_threads_for(length(y), choose_factor_model(y, groups, nfactors,
                                                                 cells = cells))
  model <- chosen$model
  # Matching compares predictions on the data's scale.
  matched <- with_blas_threads_for(length(y), predict_observed(
    y, model, groups, factor_posterior(y, model, groups, cells)))[, seq_len(ncol(observed)),
                                                                 drop = FALSE]
  table <- donor_table(observed, unstandardise(matched, setup$center, setup$scale))
  rm(matched)
  progress()
  run_imputations(setup, m, function() {
    draw_imputation(setup, observed, y, cells, groups, model, table, donors, ind)
  }, chosen, "donors", progress)
}

# The `m` imputations that `draw()` makes one at a time, run as jobs with a
# random stream each, and how the model was chosen (`chosen`, without its
# model, which the jobs had) with the `method` that drew them.
run_imputations <- function(setup, m, draw, chosen, method, progress) {
  job <- function() {
    completed <- draw()
    progress()
    completed
  }
  completed <- run_jobs(rep(list(job), m), setup$cores, length(setup$mat), seeded = TRUE)
  chosen$model <- NULL
  chosen$method <- method
  list(completed = completed, chosen = chosen)
}

# One imputation: the factor model refitted to a bootstrap sample of the
# rows predicts the missing answers, and each takes the answer of a donor
# whose prediction (in `table`, from donor_table()) lies near its own, at a
# quantile correlated with those of the row's other missing answers. A
# missing category is drawn first, with the probabilities that the
# predicted indicators of its column (`ind`, the last columns of `y`) give,
# and the row's missing answers are then predicted given it: drawn each
# given the row's observed answers alone, a category and the answers
# missing beside it would come out less related than they are.
draw_imputation <- function(setup, observed, y, cells, groups, model, table, donors, ind) {
  # The bootstrap sample as each row's count in it.
  weight <- tabulate(sample.int(nrow(y), replace = TRUE), nrow(y))
  drawn <- factor_em(cells, model, iterations = 25L, weight = weight)
  post <- factor_posterior(y, drawn, groups, cells)
  p <- ncol(observed)
  chosen <- NULL
  if (length(setup$categories) > 0L) {
    chosen <- draw_missing_categories(setup, drawn, post, groups, ind)
    y[, p + seq_len(ncol(ind))] <- drawn_indicators(ind, chosen, setup$categories)
    groups <- pattern_groups(is.na(y))
    cells <- observed_cells(y)
    post <- factor_posterior(y, drawn, groups, cells)
  }
  guess <- unstandardise(predict_missing(y, drawn, post)[, seq_len(p), drop = FALSE],
                         setup$center, setup$scale)
  pools <- donor_pools(observed, guess, donors)
  rm(guess)
  # The indicators are observed or drawn by now: nothing of theirs to raise.
  attenuation <- cbind(pool_attenuation(pools, table, dim(observed)),
                       matrix(1, nrow(y), ncol(ind)))
  spread <- residual_uniforms(y, drawn, groups, post, attenuation, cells = cells)
  filled <- fill_from_pools(observed, pools, table, spread[, seq_len(p), drop = FALSE])
  completed <- rebuild_columns(filled, setup$x, setup$modelled, setup$values,
                               cells = is.na(observed))
  if (is.null(chosen)) return(completed)
  fill_categories(completed, setup$categories, chosen)
}

# Per column of categories, a category for each missing row (in row
# order, as positions among the column's codes), drawn with its
# probabilities given the row's observed answers under the factor model
# `model` (see category_probabilities()).
draw_missing_categories <- function(setup, model, post, groups, ind) {
  lapply(seq_along(setup$categories), function(c) {
    rows <- which(is.na(column_numbers(setup$x[[setup$categories[[c]]$position]])))
    if (length(rows) == 0L) return(integer(0))
    draw_categories(category_probabilities(model, post, groups, rows, ind, c,
                                           setup$categories))
  })
}

# The positions in the data of the columns that vorn_mi() imputes: the
# modelled columns and the columns of categories.
imputed_positions <- function(setup) {
  sort(c(setup$modelled, vapply(setup$categories, `[[`, integer(1), "position")))
}

# The data as the model sees them: from the fit given (its settings and
# columns), or worked out from `data` and the settings in `...`. Returns
# the data `x`, the model's matrix `mat` of the modelled columns, their
# positions `modelled`, candidates `values`, which are `continuous`,
# `center` and `scale`, the `cores` for the imputations, and the `fit`
# given.
mi_setup <- function(data, fit, ...) {
  if (is.null(fit)) {
    args <- mi_arguments(list(...))
    setup <- naming_argument(data_setup(data, args$values, args$exclude, args$continuous,
                                        as_vorn_control(args$control)), "x", "data")
    say_notes(setup$notes)
    shift <- dense_standardisation(setup$mat, setup$columns$values, setup$control,
                                   setup$columns$continuous)
    return(list(x = data, mat = setup$mat, modelled = setup$columns$modelled,
                values = setup$columns$values, continuous = setup$columns$continuous,
                categories = setup$columns$categories,
                center = shift$center, scale = shift$scale, cores = setup$control$cores,
                fit = NULL))
  }
  if (...length() > 0L) {
    stop(paste("give either `fit` or the settings `values`, `exclude`, `continuous` and",
               "`control` in `...`, not both"), call. = FALSE)
  }
  if (!inherits(fit, "vorn")) {
    stop(sprintf("`fit` must be a fit from vorn_cv() or vorn(), not %s", describe(fit)),
         call. = FALSE)
  }
  if (!identical(fit$x, data)) {
    stop("`fit` must be a fit of `data` itself", call. = FALSE)
  }
  list(x = fit$x, mat = fit_data(fit), modelled = fit$modelled, values = fit$values,
       continuous = is_continuous(fit), categories = fit$categories %||% list(),
       center = fit$center, scale = fit$scale, cores = fit$control$cores, fit = fit)
}

# The settings in vorn_mi()'s `...`: those that say what the data are.
mi_arguments <- function(args) {
  accepted <- c("values", "exclude", "continuous", "control")
  labels <- names(args) %||% character(length(args))
  bad <- !nzchar(labels) | !labels %in% accepted | duplicated(labels)
  if (any(bad)) {
    shown <- ifelse(nzchar(labels), paste0("`", labels, "`"), "an unnamed argument")[bad]
    stop(sprintf(paste("vorn_mi() does not take %s%s; its arguments are `data`, `m`, `fit`,",
                       "`donors`, `nfactors`, `method` and, in `...`, the settings `values`,",
                       "`exclude`, `continuous` and `control`, each given once"),
                 paste(unique(shown), collapse = ", "),
                 nearest_note(labels[bad], c(names(formals(vorn_mi)), accepted))), call. = FALSE)
  }
  vorn_arguments(args, accepted)
}

# Faults of the data that only imputations meet: too few rows to draw
# answers from, missing values only in unordered factors (such as a rating
# scale made a factor of its labels), and list columns, which a "mids"
# object cannot hold.
check_mi_data <- function(data) {
  if (!is.data.frame(data) && !is.matrix(data)) return(invisible())
  if (NROW(data) < 2L) {
    stop(sprintf(paste("`data` must have at least 2 rows to impute from, as every imputed",
                       "answer is one that another row gave; it has %d"), NROW(data)),
         call. = FALSE)
  }
  if (is.data.frame(data)) {
    if (!any(vapply(data, is_survey_item, logical(1)))) {
      nominal <- which(vapply(data, function(col) is.factor(col) && anyNA(col), logical(1)))
      if (length(nominal) > 0L) stop(only_unimputed_missing(data, nominal), call. = FALSE)
    }
    lists <- which(vapply(data, is.list, logical(1)))
    if (length(lists) > 0L) {
      stop(sprintf(paste("`data` has list columns, which mice's \"mids\" object cannot hold:",
                         "%s; leave them out of `data` and join them to the completed data",
                         "sets by row"), some_labels(column_labels(data), lists)),
           call. = FALSE)
    }
  }
}

# Reports the imputations' progress through progressr, one step for the
# factor model and one per imputation, wherever they run; the user's
# handlers decide how it shows. Without progressr loaded no handler can be
# set, and loading it would cost more than a small imputation. The
# progressor lives as long as its caller: one made for this helper's own
# frame would finish as the helper returns and take no further steps.
mi_progress <- function(m, envir = parent.frame()) {
  if (!isNamespaceLoaded("progressr")) return(function(...) invisible())
  progressr::progressor(steps = m + 1L, envir = envir)
}

# Predictive mean matching, column by column: each missing cell's pool is
# the `donors` observed cells of its column whose predictions lie nearest to
# its own. Per column, the donors' predictions (`matched`, on the data's
# scale) in ascending order and their answers in that order: shared by every
# imputation, and smaller than the matrix of predictions.
donor_table <- function(observed, matched) {
  lapply(seq_len(ncol(observed)), function(j) {
    have <- which(!is.na(observed[, j]))
    order_obs <- order(matched[have, j])
    list(sorted = matched[have, j][order_obs], answers = observed[have, j][order_obs])
  })
}

# One imputation's pools: per column, its missing rows, their predictions
# under the imputation's model (`guess`), the order of those predictions
# (the pools are built in it, which keeps the search among the donors in
# cache) and a seed for the random choice among donors at equal distance.
# The pools themselves are built natively each time they are used
# (pool_attenuation(), fill_from_pools()): the seed makes them the same each
# time, and ten answers per missing cell need not be held.
donor_pools <- function(observed, guess, donors) {
  lapply(seq_len(ncol(observed)), function(j) {
    miss <- which(is.na(observed[, j]))
    if (length(miss) == 0L) return(NULL)
    targets <- guess[miss, j]
    list(rows = miss, targets = targets, order = order(targets), donors = donors,
         seed = stats::runif(1))
  })
}

# Per target of `pool` (one column's, from donor_pools()), with the donors
# of `table` (donor_table()'s for the column): its pool's attenuation
# (`u` NULL), or the answer at rank ceil(u k) of the pool's k answers in
# ascending order.
match_donors <- function(pool, table, u = NULL) {
  k <- min(pool$donors, length(table$sorted))
  weight <- if (is.null(u)) pool_weights(k)
  .Call(`_Quvera_donor_pools`, as.double(table$sorted), as.double(table$answers),
        as.double(pool$targets), as.integer(pool$donors), pool$seed, weight,
        if (!is.null(u)) as.double(u), pool$order)
}

# Each missing cell takes the answer of its pool at the quantile that its
# uniform number in `spread` (from residual_uniforms()) gives: a uniform
# number makes it a draw at random, and correlated ones make a row's imputed
# answers vary together.
fill_from_pools <- function(observed, pools, table, spread) {
  filled <- observed
  for (j in seq_along(pools)) {
    pool <- pools[[j]]
    if (is.null(pool)) next
    filled[pool$rows, j] <- match_donors(pool, table[[j]], spread[pool$rows, j])
  }
  filled
}

# Per missing cell, how much of a normal score's correlation survives in the
# answer its pool gives at that score's quantile: g(w), the answer at rank
# ceil(pnorm(w) k) of the k sorted answers, has correlation E[w g(w)] / sd(g)
# with w, and two such answers correlate about that factor squared less than
# their normal scores do. A pool of equal answers has nothing to attenuate.
# Returns an n x p matrix, NA at observed cells.
pool_attenuation <- function(pools, table, dims) {
  out <- matrix(NA_real_, dims[1], dims[2])
  for (j in seq_along(pools)) {
    pool <- pools[[j]]
    if (is.null(pool)) next
    out[pool$rows, j] <- match_donors(pool, table[[j]])
  }
  out
}

# E[w g(w)] for the sorted answers a_1 .. a_k picked at the quantile of a
# standard normal w is sum_i a_i weight_i, with weight_i the difference of
# the normal density at the pool's quantile boundaries i - 1 and i.
pool_weights <- function(k) {
  density <- stats::dnorm(stats::qnorm(seq_len(k - 1L) / k))
  c(0, density) - c(density, 0)
}

# Columns of a data frame that hold missing values but are not imputed
# (`imputed`: the positions of those that are): text, dates, factors that
# are not categories of their own, and columns left out by `exclude` or as
# row identifiers. Their positions.
unimputed_columns <- function(data, imputed) {
  if (is.matrix(data)) return(integer(0))
  others <- setdiff(seq_along(data), imputed)
  others[vapply(unclass(data)[others], anyNA, logical(1))]
}

unimputed_note <- function(data, columns) {
  sprintf(paste("Not imputed, these columns keep their missing values (and analyses that use",
                "them drop those rows): %s. %s"),
          unimputed_list(data, columns), how_to_impute(data, columns))
}

only_unimputed_missing <- function(data, columns) {
  sprintf("`data` has missing values only in columns that vorn_mi() does not impute: %s. %s",
          unimputed_list(data, columns), how_to_impute(data, columns))
}

unimputed_list <- function(data, columns) {
  shown <- vapply(columns, function(j) {
    sprintf("%s (%s, %d missing)", column_labels(data)[j], column_kind(data[[j]]),
            sum(is.na(data[[j]])))
  }, character(1))
  some_labels(shown, seq_along(shown))
}

column_kind <- function(col) {
  if (is.factor(col)) return(sprintf("unordered factor of %d levels", nlevels(col)))
  if (is.character(col)) return("text")
  if (is.numeric(col)) return("numeric, left out")
  class(col)[1]
}

# An unordered factor is imputed once it is given as an item: a rating scale
# that haven::as_factor() made a factor of labels keeps its order as an
# ordered factor, or can be given as its codes.
how_to_impute <- function(data, columns) {
  if (!any(vapply(unclass(data)[columns], is.factor, logical(1)))) {
    return("Give them as numbers or ordered factors to impute them.")
  }
  paste("To impute a factor whose levels are ordered answers (such as a rating scale from",
        "haven::as_factor()), give it as an ordered factor, factor(x, ordered = TRUE), or",
        "as its numeric codes (haven::zap_labels() on the labelled column).")
}
