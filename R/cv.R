#' Choose the penalty by cross-validation
#'
#' Splits the observed cells of `x` at random into `nfolds` folds. For each
#' fold, the fold's cells are hidden, the path is fitted on the others, and
#' the hidden cells are scored by the mean absolute error of their completed
#' values and by the share completed to exactly the observed value. The
#' curve of mean errors with their standard errors gives the penalty with the
#' least error (`lambda_min`) and the largest penalty whose error is within
#' one standard error of it (`lambda_1se`). The path is then refitted on all
#' cells.
#'
#' All folds and the final fit use the same relative penalty values; each
#' fold's penalty scale `d_max` comes from its own training cells. With the
#' discrete iteration the folds' runs stop at the tolerance `cv_conv_tol`
#' of [vorn_control()], ten times the refit's by default. Call `set.seed()`
#' first for reproducible folds.
#'
#' @param x A numeric matrix or data frame with `NA` for the cells to
#'   complete, as for [vorn()].
#' @param ... Further arguments of [vorn()]: `values`, `lambda`, `loss`,
#'   `loss_const`, `control`, `exclude`.
#' @section Where the folds run:
#' With a `future::plan()` set (multisession, a cluster of machines, a batch
#' scheduler through future.batchtools), the folds and the refit on all
#' cells run on it through future.apply. Without one, the discrete
#' iteration on data of up to 2,000,000 cells runs every fold and the refit
#' side by side on `cores` threads of this process, a penalty value at a
#' time (see [vorn_control()]); other fits of 200,000 cells or more (the
#' factored solver, or more than 2,000,000 cells) run in `cores` forked
#' processes; with `cores = 1`, or smaller factored fits, everything runs in
#' this process. The results are the same wherever the jobs run.
#'
#' @param nfolds Number of folds, a whole number of at least 2; each fold
#'   must hide at least 10 cells. The latent model fits the first
#'   `cv_latent_folds` of them (see [vorn_control()]), 3 of the 5 by
#'   default; `nfolds` in the result counts the folds fitted and
#'   `folds_split` those made.
#' @param foldid Optional user-made folds: whole numbers, one per observed
#'   answer of the items of `x` (in column-major order) or a matrix shaped like `x` whose
#'   entries at the observed cells are used. Overrides `nfolds`.
#' @return An object of class `c("vorn_cv", "vorn")`: the refitted path as
#'   [vorn()] returns it, plus `cv` (a data frame with, per penalty value,
#'   `mae`, `mae_se`, `exact` and `exact_se`), `fold_mae` (each fold's
#'   mean absolute error, a row per fold and a column per penalty value),
#'   `lambda_min`, `lambda_1se`, `nfolds`, and `lambda_chosen`, the value
#'   that [complete()] and [fitted()][fitted.vorn] use by default: `lambda_min`, but for the
#'   latent model the value of most factors whose folds' errors exceed
#'   those of the least mean error by at most 1.5 standard errors of the
#'   paired difference (see the section The latent model of [vorn_control()]). On the factored
#'   solver (see [vorn_control()]) the folds also choose `relax`, and
#'   `cv_relax` gives the mean error of every penalty value and relaxation;
#'   `cv` holds the chosen relaxation's scores. Where the folds compared
#'   solvers (see `solver` in [vorn_control()]), `models` gives each one's
#'   least mean error with its standard error, the number of `folds` it was
#'   scored on, and which was kept: the discrete iteration is scored on the
#'   first fold alone when its least error there is more than 1 % above the
#'   latent model's on the same fold (the option `quvera.rival_margin`, 0.01
#'   by default, sets that margin), and on every fold otherwise. Where most
#'   items are yes/no and the settings leave the model free (`solver =
#'   "auto"`, the default loss and path), the fit is the discrete
#'   iteration's, with `mix`: its completion at `lambda_chosen` (and
#'   [fitted()][fitted.vorn] there) is the median of each missing answer's
#'   mixed distribution: the latent model's predictive distribution (the
#'   fit `mix$latent`, at its own chosen number of factors) with weight
#'   1 - `mix$weight` (0.762), and with `mix$weight` the discrete
#'   iteration's completions, each giving its answer probability
#'   `mix$confidence` (0.9) and the item's other candidates the rest,
#'   shared among the path positions `mix$positions`: the chosen one and
#'   those up to two places from it whose folds' mean error is within 1 %
#'   of its own. On a yes/no item the completion is the latent model's
#'   answer unless its probability lies within 0.125 of one half, where
#'   the discrete iteration's answers decide. On the yes/no questionnaires
#'   of the benchmark this lowered the held-out mean absolute error by 0.5
#'   to 1.2 % against either model alone, on average over nine splits in
#'   each condition. [complete()] gives the
#'   mixed distributions there (`type = "prob"`, `summary`), and
#'   [predict()][predict.vorn] completes new respondents from the same
#'   mixture; at the other penalty values both are the discrete
#'   iteration's alone. A fit of
#'   the latent model also has, per penalty value, `calibration` (a list of
#'   data frames: per tenth of predicted probability, the mean `predicted`
#'   probability of the hidden answers' candidates, the `observed` share of
#'   them that the answers took, and their `count`) and `coverage` (the
#'   share of hidden answers inside their 80 % and 90 % predictive sets, the
#'   smallest sets of most probable candidates reaching that probability,
#'   `set_80` and `set_90`; the sets' mean probability, which holds whole
#'   candidates and so lies above the level, `set_80_prob` and
#'   `set_90_prob`; and the share inside randomised sets, which hold their
#'   last candidate with the chance that brings their probability to the
#'   level exactly, `set_80_randomised` and `set_90_randomised`: near 0.8
#'   and 0.9 when the distributions are calibrated).
#' @seealso [vorn()], [plot.vorn()]
#' @examples
#' set.seed(1)
#' x <- as.matrix(bfi25[1:300, ])
#' cv <- vorn_cv(x, nfolds = 3, control = vorn_control(nlambda = 6))
#' cv$lambda_min
#' plot(cv)
#' \donttest{
#' # The whole data set (2800 x 25).
#' cv_all <- vorn_cv(bfi25)
#' head(complete(cv_all))
#' }
#' @export
vorn_cv <- function(x, ..., nfolds = 5, foldid = NULL) {
  args <- list(...)
  setup <- do.call(fit_setup, c(list(x = x), vorn_arguments(args), list(problem = FALSE)),
                   quote = TRUE)
  setup <- with_model_problem(large_data_model(setup, names(args)))
  # Folds hide the items' answers; continuous columns stay whole, as
  # covariates that inform every fold.
  observed <- if (any(setup$columns$continuous)) {
    which(!is.na(setup$mat) & col(setup$mat) %in% which(!setup$columns$continuous))
  } else {
    which(!is.na(setup$mat))
  }
  fold <- cv_folds(foldid, nfolds, setup$mat, observed)
  rivals <- rival_models(setup, names(args))
  mix <- latent_mix_wanted(setup, names(args))
  setups <- c(list(setup), lapply(c(rivals, if (mix) "latent"), function(name) {
    setup_for_model(setup, name)
  }))
  rm(setup)
  # Progress counts the penalty values of every fold and of the refit.
  steps <- sum(vapply(setups, function(s) (max(fold) + 1) * length(s$lambda), numeric(1)))
  # Each setup leaves the list as its fit starts, without what its model's
  # jobs do not read (see `lean` in models.R). Dropped inside the fit, the
  # dense data would stay alive: its call's argument holds them.
  taken <- function(k) {
    s <- setups[[k]]
    setups[k] <<- list(NULL)
    s$model$lean(s)
  }
  fits <- with_progress_steps(steps, if (length(setups) == 1L) {
    list(cross_validated_fit(taken(1L), observed, fold))
  } else if (mix) {
    mixed_fits(taken, observed, fold)
  } else {
    rival_first_fits(taken, observed, fold)
  })
  rm(observed, fold, setups)
  if (mix) {
    fit <- with_latent_mix(fits[[1L]], fits[[2L]])
    fit$call <- match.call()
    return(fit)
  }
  # A model scored on its first fold alone has lost the comparison; the
  # others are compared on the folds they all fitted.
  errors <- comparison_errors(fits)
  best <- which.min(vapply(errors, function(e) if (e$screened) Inf else e$mae, numeric(1)))
  fit <- fits[[best]]
  if (length(fits) > 1L) fit$models <- model_comparison(fits, best, errors)
  fit$call <- match.call()
  fit
}

# The fits of the settings' model (setup 1) and its rival (setup 2, taken
# by `taken(k)`) on the same folds. The rival goes first, and the settings'
# model fits its first fold beside the rival's first fits (see models.R),
# then the other folds and its refit only when that fold's least error
# comes within rival_margin of the rival's
# least error on that fold. The two models' errors on one fold are paired
# (the same hidden answers), and on the tuning questionnaires the latent
# model led the discrete iteration by 2 to 5 % on every split
# (bench/README.md, Findings): the folds it would add are spent where the
# comparison is close. A model scored on its first fold alone comes back
# as list(solver, cv, nfolds = 1, screened = TRUE).
rival_first_fits <- function(taken, observed, fold) {
  rival_setup <- taken(2L)
  setup <- taken(1L)
  first <- setup$model$fold_sets(setup, observed, fold)[[1L]]
  # The settings' model scores its first fold while the rival's first fits
  # run on threads beside it.
  scores <- NULL
  score_first <- function() {
    scores <<- with_blas_threads_for(length(setup$mat),
                                     cv_fold_scores(setup, first, sprintf("fold 1/%d, ", max(fold)),
                                                    stopped = error_past_its_least))
  }
  rival <- cross_validated_fit(rival_setup, observed, fold, meanwhile = score_first)
  rm(rival_setup)
  own_first <- min(scores$mae, na.rm = TRUE)
  margin <- getOption("quvera.rival_margin", rival_margin)
  if (is.finite(margin) && own_first > (1 + margin) * min(rival$fold_mae[1L, ], na.rm = TRUE)) {
    return(list(list(solver = setup$solver, cv = data.frame(mae = own_first, mae_se = NA_real_),
                     nfolds = 1L, screened = TRUE), rival))
  }
  list(cross_validated_fit(setup, observed, fold), rival)
}

# The option quvera.rival_margin moves it (Inf: every model goes on to
# every fold).
rival_margin <- 0.01

# The models vorn_cv() compares with the one the settings chose, on the
# same folds: with solver "auto", the default loss and path, and data the
# discrete iteration takes, the latent model as well, where at least half
# of the items have three or more candidates. On yes/no items the folds
# kept the discrete iteration on every split of the studies; there the two
# models are mixed instead (see latent-mix.R).
rival_models <- function(setup, given) {
  if (setup$solver != "admm" || !latent_may_replace(setup, given)) return(character(0))
  "latent"
}

# Whether the settings leave vorn_cv() free to use the latent model: solver
# "auto", the default loss and path, and mostly rating scales.
latent_may_replace <- function(setup, given) {
  setup$control$solver == "auto" && !any(c("loss", "loss_const", "lambda") %in% given) &&
    mostly_rating_scales(setup$columns)
}

mostly_rating_scales <- function(columns) {
  items <- which(!columns$continuous)
  if (length(items) == 0L) return(FALSE)
  steps <- vapply(items, function(j) length(unique(columns$values[, j])), integer(1))
  mean(steps >= 3L) >= 0.5
}

# The setup of another model for the same data and settings.
setup_for_model <- function(setup, name) {
  with_model_problem(switched_model(setup, name))
}

# The setup with another model named, before its problem is built.
switched_model <- function(setup, name) {
  model <- vorn_model(name)
  setup[c("solver", "model", "lambda", "problem", "cells")] <-
    list(name, model, model$lambda_grid(setup$control), NULL, NULL)
  setup
}

# The models compared, with their errors (see comparison_errors()).
model_comparison <- function(fits, best, errors) {
  pick <- function(name, type) vapply(errors, `[[`, type, name)
  data.frame(solver = vapply(fits, `[[`, "", "solver"), mae = pick("mae", numeric(1)),
             mae_se = pick("mae_se", numeric(1)), folds = pick("folds", integer(1)),
             chosen = seq_along(fits) == best, stringsAsFactors = FALSE)
}

# Each fit's least mean error, its standard error and the number of folds
# they come from: a screened fit's on its first fold, the others' on the
# folds they have in common, the first ones, as many as the fit of fewest
# folds scored (the latent model scores the first cv_latent_folds).
comparison_errors <- function(fits) {
  screened <- vapply(fits, function(f) isTRUE(f$screened), logical(1))
  shared <- min(vapply(fits[!screened], function(f) as.integer(f$nfolds), integer(1)))
  Map(function(f, out) {
    if (out) return(list(mae = min(f$cv$mae), mae_se = NA_real_, folds = 1L, screened = TRUE))
    c(least_error_on(f, shared), list(folds = shared, screened = FALSE))
  }, fits, screened)
}

# A fit's least mean error over its first `folds` folds, and its standard
# error.
least_error_on <- function(fit, folds) {
  scores <- fit$fold_mae[seq_len(folds), , drop = FALSE]
  mae <- colMeans(scores)
  best <- which.min(mae)
  list(mae = mae[[best]], mae_se = column_se(scores[, best, drop = FALSE]))
}

# One model's cross-validation on the folds `fold` of the cells `observed`
# and its refit on all cells; `setup` is already lean. `meanwhile()` is
# another model's work, run once beside the folds (see models.R).
cross_validated_fit <- function(setup, observed, fold, meanwhile = NULL) {
  model <- setup$model
  folds <- model$fold_sets(setup, observed, fold)
  all_lambda <- setup$lambda
  done <- model$cross_validate(setup, folds, meanwhile)
  rm(folds)
  setup$lambda <- done$lambda
  warn_cv_not_converged(done$folds, all_lambda, setup$lambda, done$path, setup$control)

  fit <- new_vorn(setup, done$path, NULL, relax = done$relax)
  fit$cv <- cv_curve(setup$lambda, done$mae, done$exact)
  for (name in names(done$extra)) fit[[name]] <- done$extra[[name]]
  fit[chosen_lambda_names] <- cv_choice(fit$cv)[chosen_lambda_names]
  fit$lambda_chosen <- if (is.null(model$choose)) fit$lambda_min else
    model$choose(fit$cv, done$mae)
  fit$nfolds <- nrow(done$mae)
  fit$folds_split <- max(fold)
  # Each fold's errors, for a comparison of models on the same folds.
  fit$fold_mae <- done$mae
  class(fit) <- c("vorn_cv", "vorn")
  fit
}

# One warning for the runs of the folds and of the refit that did not
# converge or became unstable.
warn_cv_not_converged <- function(folds, all_lambda, lambda, path, control) {
  warn_not_converged(c(unlist(lapply(folds, function(f) all_lambda[seq_along(f$converged)])),
                       lambda),
                     c(unlist(lapply(folds, `[[`, "converged")), path$converged),
                     control, what = " (cross-validation)",
                     finite = c(unlist(lapply(folds, `[[`, "finite")), path$finite))
}

# vorn()'s arguments from vorn_cv()'s `...`: vorn()'s own defaults fill in
# what `...` leaves out, and an argument given as NULL stays NULL. The
# defaults are evaluated in the package namespace, so Quvera::vorn_cv()
# works without the package attached.
vorn_arguments <- function(args, accepted = names(formals(vorn))[-1]) {
  defaults <- lapply(formals(vorn)[-1], eval, envir = environment(vorn))
  check_passed_arguments(args, accepted, "vorn_cv()", c("x", names(formals(vorn_cv))[-1:-2]))
  defaults[names(args)] <- args
  defaults
}

# One fold: its cells `hidden` are hidden, the path is fitted on the rest
# (centred on the rest) over the first `reach` penalty values at most, and
# after each value the hidden cells are scored by their mean absolute error
# and the share completed exactly. The fold stops once `stopped()` of its
# errors so far says so (by default once they have turned upward for good).
cv_fold_scores <- function(setup, hidden, what, reach = length(setup$lambda),
                           stopped = error_turned_upward) {
  fold <- cv_fold(setup, hidden, stopped)
  path <- fit_path(fold$problem, setup$lambda[seq_len(reach)], setup$loss,
                   fold_control(setup$control), keep = FALSE,
                   visit = fold$visit,
                   tick = progress_reporter(setup$control$progress, setup$lambda, what))
  fold$scores(path)
}

# The settings of a fold's runs: those of the fit, with the folds' own
# tolerance.
fold_control <- function(control) {
  control$conv_tol <- control$cv_conv_tol
  control
}

# A fold's problem, whose runs score its hidden cells (see path_stepper()),
# its `visit` of each penalty value's scores, which ends the path once
# `stopped()` of the errors so far is TRUE, and `scores(path)`, its scores
# once its path has ended.
cv_fold <- function(setup, hidden, stopped = error_turned_upward) {
  control <- setup$control
  train <- setup$mat
  train[hidden] <- NA
  problem <- model_problem(train, setup$columns$values, setup$loss, setup$loss_const, control,
                           setup$columns$continuous)
  rm(train)
  # The runs put only the hidden cells back on the data's scale.
  hidden_column <- (hidden - 1L) %/% nrow(setup$mat) + 1L
  problem$hidden <- list(cells = hidden, truth = setup$mat[hidden],
                         scale = problem$scale[hidden_column],
                         center = problem$center[hidden_column])
  mae <- exact <- rep(NA_real_, length(setup$lambda))
  visit <- function(i, fit) {
    mae[i] <<- fit$mae
    exact[i] <<- fit$exact
    !(control$cv_early_stop && stopped(mae[seq_len(i)]))
  }
  scores <- function(path) {
    list(mae = mae, exact = exact, converged = path$converged[seq_len(path$fitted)],
         finite = path$finite[seq_len(path$fitted)])
  }
  list(problem = problem, visit = visit, scores = scores)
}

# A fold's held-out error has turned upward for good when each of its last
# three values lies more than 1% above the least value so far: along the
# path the error falls, bottoms out and then only grows as rank comes in.
error_turned_upward <- function(mae) {
  n <- length(mae)
  n >= 4L && all(mae[(n - 2L):n] > 1.01 * min(mae))
}

# A screen needs only a fold's least error: it has passed it once the
# error has risen at two values in a row, as it does past its least along
# the discrete iteration's path.
error_past_its_least <- function(mae) {
  n <- length(mae)
  n >= 3L && mae[n] > mae[n - 1L] && mae[n - 1L] > mae[n - 2L]
}

# One score of every fold as a folds x penalty values matrix, NA where a
# fold stopped early.
score_matrix <- function(folds, score) {
  do.call(rbind, lapply(folds, `[[`, score))
}

# The penalty values that every fold reached: the curve covers those.
cv_reached <- function(scores) {
  seq_len(min(which(c(colSums(is.na(scores)) > 0, TRUE)) - 1L))
}

# The path cut to its first k penalty values.
cut_path <- function(path, k) {
  path$fitted <- min(path$fitted, k)
  path$converged <- path$converged[seq_len(path$fitted)]
  path$finite <- path$finite[seq_len(path$fitted)]
  path
}

# Mean scores over the folds with their standard errors.
cv_curve <- function(lambda, mae, exact) {
  data.frame(lambda = lambda, mae = colMeans(mae), mae_se = column_se(mae),
             exact = colMeans(exact), exact_se = column_se(exact))
}

column_se <- function(scores) {
  apply(scores, 2, stats::sd) / sqrt(nrow(scores))
}

# lambda_min has the least mean error; lambda_1se is the largest penalty
# whose error is within one standard error of it.
cv_choice <- function(curve) {
  best <- which.min(curve$mae)
  within <- curve$mae <= curve$mae[best] + curve$mae_se[best]
  list(lambda_min = curve$lambda[best], lambda_1se = max(curve$lambda[within]))
}

# Fold of each observed cell (in the order of `observed`), from `foldid` or
# at random. Folds with too few hidden cells score nothing reliably.
cv_folds <- function(foldid, nfolds, mat, observed) {
  if (length(observed) == 0L) {
    stop(paste("cross-validation hides answers of rating-scale items, and `x` has none:",
               "every modelled column is continuous; fit with vorn(), or name fewer columns",
               "in `continuous` or `exclude`"),
         call. = FALSE)
  }
  if (is.null(foldid)) {
    nfolds <- check_count(nfolds, "nfolds", 2)
    fold <- sample(rep_len(seq_len(nfolds), length(observed)))
  } else {
    if (!is.numeric(foldid) || !(length(foldid) == length(observed) ||
                                 identical(dim(foldid), dim(mat)) ||
                                 length(foldid) == length(mat))) {
      stop(sprintf(paste0("`foldid` must be whole numbers, one per observed cell of `x` (%d) ",
                          "or one per cell (a matrix shaped like `x`)"), length(observed)),
           call. = FALSE)
    }
    fold <- if (length(foldid) == length(observed) && length(observed) != length(mat)) {
      as.vector(foldid)
    } else {
      as.vector(foldid)[observed]
    }
    if (anyNA(fold) || any(fold != round(fold)) || any(fold < 1)) {
      stop("`foldid` must give every observed cell a fold number of 1 or more", call. = FALSE)
    }
    fold <- match(fold, sort(unique(fold)))
    if (max(fold) < 2L) stop("`foldid` must name at least 2 folds", call. = FALSE)
  }
  sizes <- tabulate(fold, max(fold))
  if (min(sizes) < 10L) {
    stop(sprintf(paste0("cross-validation needs at least 10 hidden cells per fold; ",
                        "`x` has %d observed cells for %d folds (%s; smallest fold: %d); ",
                        "use fewer folds or more data"),
                 length(observed), max(fold),
                 if (is.null(foldid)) "`nfolds`" else "`foldid`", min(sizes)), call. = FALSE)
  }
  fold
}
