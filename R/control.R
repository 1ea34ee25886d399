#' Solver settings for vorn()
#'
#' Collects and checks the settings of the fit. Every setting must be given by
#' its full name; an unknown name is an error.
#'
#' @section How the defaults were chosen:
#' By the experiments recorded in the Findings of `bench/README.md` in
#' the source repository, on the bundled [bfi25] data, four questionnaires
#' of the psychTools package and a simulated 4000 x 135 questionnaire, with
#' 10% of the answers held out:
#' * Centring lowered the held-out error of bfi25 from 0.93 to 0.89 and did
#'   not raise it anywhere; scaling helps only when items are on different
#'   scales, so it is off.
#' * `mu = 0.03`, `delta = 1.5` and a grid of `nlambda = 14` values
#'   (six questionnaires, four splits each): the
#'   main job took 0.6 of the time of `mu = 0.01` with 20 values, and its
#'   held-out error stayed within 0.4% of that on every data set (0.05%
#'   lower on average). `delta = 2` saved as much time but raised the error
#'   on yes/no items by 4 to 5%; `mu = 0.1` raised it by 2% on bfi25, and
#'   smaller `mu` or `delta` cost iterations without gaining accuracy.
#' * `conv_tol = 1e-3`: `1e-4` changed no completion that mattered and cost
#'   10% more iterations.
#' * `cv_conv_tol = 10 * conv_tol`: against folds run to `conv_tol`, the
#'   chosen penalty moved on 3 of 36 splits (three splits of six data sets,
#'   clean and with 5% of the answers replaced), the mean held-out error
#'   of a data set and condition by -0.24% to +0.06%, and [vorn_cv()]
#'   took 0.92 to 0.95 of the time; folds run to `100 * conv_tol` raised
#'   the error by 1.5% on one data set.
#' * `rho_max = 1e8` is never reached by a run that converges normally.
#' * The default path from 1 to 0.02: the held-out error is least between
#'   0.05 and 0.4 on every data set tried; [vorn_cv()] stops each fold once
#'   its error has clearly turned upward. The grid's values between 0.45
#'   and 1 are left out: high penalties take the most iterations, and
#'   leaving them out cut the time of [vorn_cv()] by about a quarter without
#'   changing the chosen penalty or the held-out error.
#'
#' @param ... Not used: any argument given here is reported as an unknown
#'   setting.
#' @param rank_max Cap on the rank of the low-rank estimate, a whole number
#'   of at least 1, or `NULL` for no cap beyond `min(nrow(x), ncol(x))`.
#' @param svd_tol A shrunken singular value counts only when it exceeds this
#'   non-negative threshold.
#' @param mu Starting value of the ADMM penalty parameter `rho`, positive.
#'   Every penalty value of a path starts again from it.
#' @param delta Factor, at least 1, by which `rho` grows after every
#'   iteration. Larger values converge in fewer iterations.
#' @param conv_tol A run stops when no cell of the completed matrix changed
#'   in an iteration and the low-rank estimate moved by less than this
#'   positive tolerance, relative to its Frobenius norm.
#' @param max_iter Cap on the iterations of one run (one penalty value).
#' @param center Fit each column's deviations from the mean of its observed
#'   answers (`TRUE`, the default) rather than the raw answers; candidates
#'   are shifted alike and results come back on the data's scale.
#'   Centring lowered the held-out error on every data set tried (see the
#'   article "How it works", `vignette("how-it-works", package = "Quvera")`).
#' @param scale Also divide each column by the standard deviation of its
#'   observed answers, so that items on different scales (1 to 5 beside 0 to
#'   10) weigh alike; the loss constant stays in each column's own units.
#' @param rho_max Ceiling of `rho`: it grows by `delta` after every
#'   iteration up to this value, so it can never overflow. At the ceiling
#'   the dual matrix stops growing and each run settles by block-coordinate
#'   descent; runs with a binding `rank_max` end this way.
#' @param cores Number of cores over which [vorn_cv()] fits its folds and
#'   the refit on all cells when no `future::plan()` is set: with the
#'   discrete iteration (`solver = "admm"`) on data of up to 2,000,000
#'   cells, and with the latent model, on as many threads of this process,
#'   which run every fold's next penalty value side by side; otherwise in
#'   as many processes forked with the parallel package (1 on Windows) for
#'   data of 200,000 cells or more.
#'   With a plan set, the plan decides. Results do not depend on it. By
#'   default `getOption("mc.cores")`, else the cores this process may run
#'   on (all of the machine's, unless it is held to some), at most 8, or
#'   2 under the limit that `R CMD check` sets (`_R_CHECK_LIMIT_CORES_`).
#' @param cv_early_stop Let [vorn_cv()] stop a fold's path once the fold's
#'   held-out error has risen over three consecutive penalty values to more
#'   than 1% above its least value (the latent model: once the folds' mean
#'   error has levelled off, see below); penalty values that no fold
#'   reached are dropped from the curve and the refit.
#' @param cv_conv_tol The tolerance of the runs of [vorn_cv()]'s folds, in
#'   the sense of `conv_tol`, with the discrete iteration (`solver =
#'   "admm"`); the refit on all cells runs to `conv_tol`. The folds only
#'   rank the penalty values, and they rank them alike when their runs stop
#'   sooner.
#' @param cv_latent_folds How many of [vorn_cv()]'s folds the latent model
#'   fits and scores: the first `cv_latent_folds` of the `nfolds` (all of
#'   them when there are fewer). Each fold still hides its share of the
#'   answers, so the folds fitted find the bend of the curve where all of
#'   them would; the discrete iteration and the factored solver fit every
#'   fold. On the tuning questionnaires, three of five with the latent
#'   model's choice below completed as accurately as five, in 0.75 of the
#'   time (bench/README.md, Findings).
#' @param nlambda Number of values of the log-spaced grid from 1 to
#'   `lambda_min_ratio` that gives the default path; the path leaves out
#'   the grid's values between 0.45 and 1 (1 itself stays) unless
#'   `lambda_min_ratio` is above 0.45, so with the defaults it has 12
#'   values.
#' @param lambda_min_ratio Smallest value of the default path, as a share of
#'   the largest (which is 1), in (0, 1].
#' @param progress Show a line on the console naming the fold and the
#'   penalty value while the path is fitted (`TRUE` or `FALSE`); on by
#'   default in interactive sessions. Whenever progressr is loaded,
#'   [vorn()] and [vorn_cv()] also report each penalty value of every path
#'   to progressr's handlers (set by the user, for example
#'   `progressr::handlers(global = TRUE)`), up to 100 %.
#' @param solver The solver of the path and of the cross-validation folds:
#'   `"admm"`, the iteration over the discrete completed matrix described in
#'   [vorn()], which holds `L`, `Z` and `Theta` as n x p matrices;
#'   `"factored"`, which keeps only the observed cells and the estimate's
#'   factors `U diag(d) V'`, so that time and memory grow with the number of
#'   answers (see the section The factored solver); `"latent"`, the ordinal
#'   latent model (see the section The latent model), which gives each
#'   missing answer a predictive distribution; or `"auto"` (the default):
#'   `"factored"` for data of a million cells or more with the
#'   `"pseudo_huber"` loss, `"admm"` otherwise, and in [vorn_cv()] with the
#'   default loss and path, on data `"admm"` takes, whichever of `"admm"`
#'   and `"latent"` has the least cross-validated error on the same folds
#'   (see `models` in [vorn_cv()]),
#'   and on larger data `"latent"` in place of `"factored"`; both where at
#'   least half of the items have three or more candidates. Where most
#'   items are yes/no, [vorn_cv()] with the default loss and path fits
#'   `"admm"` and `"latent"` on the same folds and completes at its chosen
#'   penalty value from their mixture (see `mix` in [vorn_cv()]).
#'   `mu`, `delta` and `rho_max` concern the ADMM only; `conv_tol`,
#'   `max_iter` and `rank_max` both, and `rank_max` also caps the latent
#'   model's factors.
#' @section The latent model:
#' Each item's answers are read as a latent normal score cut at thresholds:
#' the normal quantiles of the item's cumulative shares of answers, so that
#' an answer says only that the score lies between the thresholds of its
#' category, and the spacing of the categories comes from the data rather
#' than from their numbers. The scores of a respondent follow a factor
#' model, `z = mu + B f + e`, with continuous columns taking part by their
#' standardised values. The model is fitted by stochastic EM over the
#' observed cells: each sweep draws every observed score from its normal
#' given the respondent's other scores, truncated to its answer's interval,
#' and re-estimates `mu`, `B` and the unique variances by EM on the drawn
#' scores (two rounds each); 6 such sweeps (5 after a fit of one factor
#' fewer), then 6 with the model held, whose posteriors of the factors are
#' averaged (the folds of [vorn_cv()], which only rank the numbers of
#' factors, run 5 and 3 on their first fit, 2 and 3 after it). An answer
#' may also be careless, given at random among the item's candidates: each
#' sweep weighs that against the model's probability of the answer, and a
#' score taken as careless is drawn as a missing one's, so that stray
#' answers do not bend the model; the share of careless answers is
#' estimated with the model (`careless` of each fit in `latent$fits`). A missing
#' answer's predictive distribution is the normal of its score given the
#' respondent's observed answers, cut at the item's thresholds (in a fit of
#' [vorn_cv()] its standard deviation widened by the fit's `spread` in
#' `latent$fits`: the factor under which the folds' hidden answers were most
#' probable, carried over to the refit's larger share of the answers, at
#' least 1; a fit of many factors on few respondents is otherwise too sure
#' of itself); its completion is the candidate holding the distribution's median, the
#' choice of least expected absolute error, and [complete()] also gives the
#' most probable candidate, the expected answer, or the whole distribution
#' (`type = "prob"`).
#'
#' The path has one number of factors per penalty value: a relative
#' penalty `lambda` keeps as many factors as the starting scores (missing
#' answers at zero) have singular values above `lambda * d_max`, and the
#' default path has the values of 0, 3, 6, 9, 12, 16 and 20 factors,
#' at most `rank_max` and the most a factor model of the items identifies.
#' In [vorn_cv()] the folds and the refit go down the path together, one
#' number of factors at a time, and stop once the folds' mean error has
#' levelled off: its last three values within 0.2 % of the least before
#' them, or above it. The latent model fits the first `cv_latent_folds` of
#' the folds (3 of 5 by default). The fit completes with the most factors
#' whose folds' errors exceed those of the least mean error by at most 1.5
#' standard errors of the paired difference (`lambda_chosen`): the folds fit
#' fewer answers than the refit, which gains from the factors past the
#' folds' bend, while on data of an exact number of factors the errors past
#' it rise steadily. The folds also record how well the predictive
#' distributions describe the hidden answers (`calibration` and `coverage`
#' of the result), each count's fit on its own, before its spread. A completion of the result
#' of [vorn_cv()] at a penalty value (its point completions, `type = "prob"`
#' and [predict()]) averages the predictive distributions of that value's fit
#' and of the fits of the neighbouring counts of factors on the path whose
#' folds' mean error is within 1 % of its own: past the bend the fits of
#' neighbouring counts are about as good, and their average was better than
#' each on the tuning questionnaires' held-out answers (about 1 % lower
#' error). A fit of [vorn()], or of one count alone on large data,
#' completes from its own fit. The refit of [vorn_cv()] runs its averaging
#' sweeps for the fits its default completion blends: the fit of another
#' count keeps the scores its burn-in left and runs them when a completion
#' at its penalty value asks (a fraction of a second on `bfi25`, the same
#' moments at each call). The model has no loss: it takes the default
#' `loss` only.
#'
#' From a million cells, the count of factors is chosen on a random sample
#' of respondents holding about a million answers (all of them when they
#' hold fewer): the folds hide answers of those rows only and fit the
#' sample's path, and the count chosen is then fitted once on all rows,
#' starting from the sample's model of it. The result of [vorn_cv()] then
#' holds that penalty value alone (`lambda`, `lambda_chosen`) beside the
#' sample's curve (`cv`); [vorn()] fits every count of the sample's path on
#' all rows. Time and memory then grow with the number of answers.
#' Each fit's draws come from a stream seeded from R's random number
#' generator, so call `set.seed()` first for reproducible fits;
#' [predict()][predict.vorn] draws the new respondents' scores too. The
#' draws matter: on the tuning questionnaires, other seeds moved the
#' held-out error of a completion by a few tenths of a percent, through the
#' number of factors the folds chose and the refit's own draws.
#' The benchmark in the source repository compares it with the discrete
#' iteration and with the peers (bench/README.md).
#'
#' @section The factored solver:
#' It minimises the pseudo-Huber loss of the observed cells plus the
#' penalty times the nuclear norm of the low-rank estimate `Z`, a convex
#' problem, by alternating ridge regressions of the factors of `Z` on the
#' data majorised at the current fit, warm-started along the path. A run
#' stops when `Z` moved by less than `10 * conv_tol` relative to its norm,
#' and the rank of each penalty value may exceed the previous value's by at
#' most 4, which keeps the small penalties cheap. A
#' missing cell of an item takes the candidate nearest `Z`; observed cells
#' keep their answers. The soft-thresholded singular values of `Z` shrink it
#' towards zero; the fit also refits them on the observed cells with the
#' directions held fixed, and uses a mix of the two: [vorn_cv()] chooses
#' the mix (0, 0.5 or 1 of the refit, stored as `relax`) beside the
#' penalty, [vorn()] takes the refit. Its penalty values are on the same
#' scale as the ADMM's, and its default path keeps the whole grid. A fit
#' holds `U` in place of `index`; [complete()] and [fitted()][fitted.vorn]
#' form the completion when asked. The rank of a penalty value is the
#' number of singular values that the penalty leaves.
#' @return A list of class `"vorn_control"` with the checked settings.
#' @seealso [vorn()]
#' @examples
#' vorn_control()
#' vorn_control(max_iter = 1000, progress = FALSE)
#' try(vorn_control(maxiter = 1000))
#' @export
vorn_control <- function(..., rank_max = NULL, svd_tol = 1e-4, mu = 0.03,
                         delta = 1.5, conv_tol = 1e-3, max_iter = 500L,
                         center = TRUE, scale = FALSE, rho_max = 1e8,
                         cores = default_cores(), cv_early_stop = TRUE,
                         cv_conv_tol = 10 * conv_tol, cv_latent_folds = 3L,
                         nlambda = 14L, lambda_min_ratio = 0.02,
                         progress = interactive(), solver = "auto") {
  extra <- list(...)
  if (length(extra) > 0L) {
    unknown <- names(extra)
    if (is.null(unknown) || any(unknown == "")) {
      stop("vorn_control() takes its settings by name only", call. = FALSE)
    }
    stop(sprintf("unknown control setting%s %s; the settings are %s",
                 if (length(unknown) > 1L) "s" else "",
                 paste0("'", unknown, "'", collapse = ", "),
                 paste(control_names(), collapse = ", ")), call. = FALSE)
  }
  if (!is.null(rank_max)) rank_max <- check_count(rank_max, "rank_max", 1)
  structure(list(
    rank_max = rank_max,
    svd_tol = check_number(svd_tol, "svd_tol", lower = 0, "a non-negative number"),
    mu = check_number(mu, "mu", lower = 0, "a positive number", strict = TRUE),
    delta = check_number(delta, "delta", lower = 1, "a number of at least 1"),
    conv_tol = check_number(conv_tol, "conv_tol", lower = 0, "a positive number",
                            strict = TRUE),
    max_iter = check_count(max_iter, "max_iter", 1),
    center = check_flag(center, "center"),
    scale = check_flag(scale, "scale"),
    rho_max = check_number(rho_max, "rho_max", lower = mu, "a finite number of at least `mu`"),
    cores = check_count(cores, "cores", 1),
    cv_early_stop = check_flag(cv_early_stop, "cv_early_stop"),
    cv_conv_tol = check_number(cv_conv_tol, "cv_conv_tol", lower = 0, "a positive number",
                               strict = TRUE),
    cv_latent_folds = check_count(cv_latent_folds, "cv_latent_folds", 1),
    nlambda = check_count(nlambda, "nlambda", 1),
    lambda_min_ratio = check_ratio(lambda_min_ratio),
    progress = check_flag(progress, "progress"),
    solver = check_solver(solver)
  ), class = "vorn_control")
}

# Every core of a small machine that this process may run on by default (at
# most 8), as far as the platform forks; under R CMD check's limit on cores
# (_R_CHECK_LIMIT_CORES_), the two it allows, so that a package whose
# examples or tests call Quvera passes the check. detectCores() starts a
# shell on Linux, so its answer is kept for the session.
default_cores <- function() {
  if (.Platform$OS.type == "windows") return(1L)
  cores <- getOption("mc.cores", detected_cores())
  limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  most <- if (nzchar(limit) && limit != "false") 2L else 8L
  if (!is.numeric(cores) || length(cores) != 1L || is.na(cores) || cores < 1) 1L else
    as.integer(min(cores, most))
}

session_cache <- new.env(parent = emptyenv())

detected_cores <- function() {
  if (is.null(session_cache$cores)) {
    cores <- parallel::detectCores()
    # A process held to some of the cores (taskset, a container's CPU set)
    # runs on those alone.
    usable <- length(tryCatch(parallel::mcaffinity(), error = function(e) NULL))
    if (usable > 0L && (is.na(cores) || usable < cores)) cores <- usable
    session_cache$cores <- cores
  }
  session_cache$cores
}

control_names <- function() {
  setdiff(names(formals(vorn_control)), "...")
}

# A user may pass a plain list as control; it goes through the same checks.
# So does a vorn_control object, which may have been changed with `$<-`
# since vorn_control() made it.
as_vorn_control <- function(control) {
  if (!is.list(control)) {
    stop("`control` must be a list, as made by vorn_control()", call. = FALSE)
  }
  if (length(control) > 0L && (is.null(names(control)) || any(names(control) == ""))) {
    stop("`control` must be a named list, as made by vorn_control()", call. = FALSE)
  }
  do.call(vorn_control, unclass(control), quote = TRUE)
}

#' @export
print.vorn_control <- function(x, ...) {
  refuse_arguments(..., .fun = "print()", .known = "x")
  cat("Quvera solver settings\n")
  shown <- vapply(x, function(v) if (is.null(v)) "NULL (no cap)" else format(v),
                  character(1))
  print(noquote(shown))
  invisible(x)
}
