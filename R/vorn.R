#' Complete a matrix of discrete values along a path of penalty values
#'
#' Fits a low-rank completion of `x` whose cells take values from a finite
#' set of candidates per column, for a decreasing path of penalty values.
#' Each cell of the completed matrix `L` is a candidate of its column; `L` is
#' held close to a low-rank matrix `Z` whose nuclear norm is penalised, while a
#' loss keeps the observed cells of `L` close to the data. The problem is
#' solved by the alternating direction method of multipliers (ADMM), one run
#' per penalty value, each warm-started from the previous one. Data of a
#' million cells or more go by default to a factored solver that works on
#' the observed cells and the factors of `Z` alone, so that its time and
#' memory grow with the number of answers (see `solver` in
#' [vorn_control()]).
#'
#' @section Penalty scale:
#' `lambda` holds relative values. The penalty of a run is `lambda * d_max`,
#' where `d_max` is the largest singular value of the loss's slope at a zero
#' fit (taken over the observed cells): the penalty from which a convex fit
#' with free cells would be zero. So `lambda = 1` starts every path with the
#' lowest rank the discrete cells allow, and smaller values let more rank in.
#' The default path runs from 1 down to `lambda_min_ratio` (see
#' [vorn_control()]).
#'
#' @section How the fit runs:
#' Each column is first centred at the mean of its observed answers (and,
#' with `scale = TRUE` in [vorn_control()], divided by their standard
#' deviation); candidates move alike, and every result is reported on the
#' data's scale. The first run starts with observed cells at their nearest
#' candidate, missing cells at the candidate nearest to the column's median
#' and the dual matrix `Theta` at zero. Every later penalty value starts from
#' the previous value's `L` and scaled dual `Theta / rho`, with `rho` back at
#' `mu`. A run ends when no cell of `L` changed in an iteration and `Z` moved
#' by less than `conv_tol` (relative to its norm); `rho` grows by `delta`
#' after each iteration up to `rho_max`, so it cannot overflow. The
#' user can interrupt a run between iterations.
#'
#' @section Rank:
#' The reported `rank` of a penalty value counts the singular values of the
#' converged low-rank estimate `Z` (standardised) that exceed both the
#' penalty `lambda * d_max` and the noise threshold of the data: `omega(beta)`
#' times the median singular value of the starting matrix, the hard
#' threshold that separates a low-rank signal from noise of unknown size
#' (Gavish and Donoho, 2014; `beta` is the aspect ratio `min(n, p) / max(n,
#' p)`, `omega` about 1.45 for a tall survey matrix). At large penalties the
#' penalty decides; at small ones `Z` comes close to the discrete `L`, whose
#' rounding and answer noise fill the remaining directions, and only the
#' directions that stand out from that noise count. `V` holds their right
#' singular vectors.
#'
#' @section Columns:
#' The fit tells the columns of `x` apart by what they hold:
#' * Rating-scale items: ordered factors, factors with two levels, and
#'   numeric columns (labelled ones from SPSS or Stata imports included) with
#'   at most 11 distinct answers. Each cell of `L` is one of the item's
#'   candidates. A factor's levels are its candidates, in level order: level
#'   `k` is the candidate value `k`, unless `values` scores the levels
#'   otherwise.
#' * Continuous columns: numeric columns with more distinct values, such as
#'   an age, an income or a test score. They take part in the low-rank model
#'   with no candidate search: their observed values are kept as they are,
#'   their missing ones take the low-rank estimate. Each is centred and
#'   scaled to the median standard deviation of the items, so that it
#'   neither dominates the fit nor is drowned by it. Including the
#'   covariates of a later analysis this way keeps their relations with the
#'   completed items.
#' * Columns of unordered categories: factors of 3 to 50 unordered levels
#'   whose levels are their own (no other factor column has the same
#'   levels), such as an education, a region or a party, and labelled
#'   numeric columns of categories: a column whose value labels are its
#'   own (no other column has the same labels), name three or more answers
#'   and cover at least half of its answers, such as an education coded
#'   1..5. They take no part in the low-rank fit, whose candidates are
#'   ordered; [complete()] fills each missing category with the one most
#'   probable given the row's completed answers (linear discriminant
#'   analysis of the modelled columns, trained on the rows where the
#'   category is observed), and [vorn_mi()] imputes them (see its section
#'   Columns of categories). A factor comes back a factor of its levels,
#'   a labelled column keeps its labels. Items of a battery share their
#'   labels or levels ("Very inaccurate" ... "Very accurate"), and two
#'   labelled answers (yes/no) or labels on a scale's ends alone make an
#'   item; `continuous = c(col = FALSE)` models a labelled column of
#'   categories as a rating scale.
#' * Row identifiers, numeric columns of distinct whole numbers (a
#'   respondent number), and columns of other kinds (character, dates and
#'   times, logical, list columns, unordered factors that share their
#'   levels with another column, have more than 50 levels or hold numbers
#'   as levels) are not modelled: [complete()] and [fitted()][fitted.vorn]
#'   return them as they are, in place. ([fitted()][fitted.vorn] and
#'   [predict()][predict.vorn] leave the columns of categories as they are
#'   too.)
#'
#' A message names every column with how it was taken (item, continuous,
#' unordered categories, or returned as it is) whenever any column is not
#' an item or any carries value labels, and says how many missing values
#' each column of categories has and each column left out keeps. `continuous` and `exclude` override
#' the choice; a column whose candidates `values` names is an item. A fit
#' whose data have missing values only in columns it leaves out (a rating
#' scale given as unordered factors) would complete nothing and stops,
#' saying how to give them. Warnings name the answers of a labelled item
#' that its value labels do not name (7 or 66 on a scale labelled 1..6),
#' factor levels that look like missing answers ("No answer"), and columns
#' of numbers stored as text. Column names must be unique.
#'
#' Missing values of a continuous column whose observed values are all
#' whole numbers (an age in years) are completed as whole numbers.
#'
#' A row with no observed answer in the modelled columns is completed all the
#' same, with a message that counts such rows; a modelled column with no
#' observed answer is an error.
#'
#' @param x A numeric matrix or a data frame (a tibble included); `NA` marks
#'   the cells to complete. See the section Columns for the columns a fit
#'   models. Every modelled column needs an observed answer.
#' @param values Candidate values of the items: `NULL` takes each
#'   numeric column's distinct observed values and each factor's level codes
#'   `1, ..., K`; a numeric vector gives the same candidates to every column;
#'   a list gives one vector per column, matched by name when the list is
#'   named (it must then name each item) and in item order otherwise; a
#'   matrix with one column per item is used as the
#'   candidate table as it is (ties go to the candidate in the lower row).
#'   Vectors are sorted, so ties go to the smaller value. A factor's
#'   candidates must be as many as its levels, level `k` taking the `k`-th
#'   smallest. Every observed answer must be a candidate of its column.
#' @param lambda Relative penalty values (finite, non-negative), fitted from
#'   the largest to the smallest; `NULL` for the default path.
#' @param loss The loss on the observed cells: `"pseudo_huber"` (quadratic
#'   for small residuals, linear beyond `loss_const`), `"absolute"`, or
#'   `"truncated"` (absolute residual capped at `loss_const`).
#' @param loss_const Positive constant of the robust losses; `NULL` takes,
#'   in units of the typical gap between neighbouring candidates (1 on a
#'   rating scale), 0.5 for `"pseudo_huber"` and 3 for `"truncated"`, the
#'   best values of the experiment described in [vorn_control()]. Must be
#'   `NULL` for `"absolute"`, which has no constant.
#' @param control Solver settings from [vorn_control()] (or a named list of
#'   some of them).
#' @param exclude Columns of `x` to leave out of the fit, by name or by
#'   position; `complete()` and `fitted()` return them as they are.
#' @param continuous Which numeric columns of `x` are continuous, by name or
#'   by position, or a logical vector named by columns (`TRUE` continuous,
#'   `FALSE` an item), such as `c(age = TRUE, education = FALSE)`. Only the
#'   columns named are decided so; every other column is taken by its
#'   values (see the section Columns), and `NULL` names none.
#' @return An object of class `"vorn"`: a list with `lambda` (decreasing),
#'   `d_max`, `loss`, `loss_const`, `values` (the candidate table),
#'   `control`, the columns' `center` and `scale`, and per penalty value:
#'   `index` (the completed matrix `L` as rows of the candidate table, a raw
#'   or integer matrix; [fitted()][fitted.vorn] gives `L` itself), `d` (the
#'   singular values of the standardised `Z`), `V` (their right singular
#'   vectors of the counted directions), `rank` (see above; `NA` where a run became
#'   numerically unstable), `noise` (the variance `Z` leaves unexplained, used
#'   by [predict()][predict.vorn]), `objective`, `converged`, `nb_iter` and
#'   `finite`; the data `x` as given, and `modelled`, the positions in `x`
#'   of the modelled columns (the columns of `L` and `values`). `solver`
#'   names the solver that ran; a fit of the factored solver holds, per
#'   penalty value, `U` (the left singular vectors of `Z`) in place of
#'   `index` and the observed answers as `cells`, its `d` are the singular
#'   values relaxed by `relax`, and [fitted()][fitted.vorn] forms `L` from
#'   them. Use [complete()],
#'   [fitted()][fitted.vorn],
#'   [predict()][predict.vorn], `print()`, `summary()` and `plot()` on it.
#' @seealso [vorn_cv()] to choose the penalty, [complete()] to fill in `x`
#'   (and what one completion means for later inference).
#' @examples
#' x <- as.matrix(bfi25[1:200, ])
#' fit <- vorn(x, control = vorn_control(nlambda = 5))
#' fit
#' completed <- complete(fit, lambda = fit$lambda[3])
#' sum(is.na(completed))
#' @export
vorn <- function(x, values = NULL, lambda = NULL,
                 loss = c("pseudo_huber", "absolute", "truncated"),
                 loss_const = NULL, control = vorn_control(), exclude = NULL,
                 continuous = NULL) {
  setup <- fit_setup(x, values, lambda, loss, loss_const, control, exclude, continuous)
  check_memory(setup$dims, model = setup$model, observed = observed_count(setup))
  tick <- progress_reporter(setup$control$progress, setup$lambda)
  setup <- setup$model$lean(setup)
  path <- with_progress_steps(length(setup$lambda), setup$model$fit(setup, tick))
  warn_not_converged(setup$lambda, path$converged, setup$control, finite = path$finite)
  new_vorn(setup, path, match.call(), relax = relax_default)
}

# The user's data as the models see them, shared by fitting and imputing:
# the columns that are modelled and how (see model_data()), the model's
# matrix `mat` of them on the candidates' scale, and `notes`, the messages
# and warnings the user should hear about the data (see data_notes()).
data_setup <- function(x, values, exclude, continuous, control) {
  data <- model_data(x, values, exclude, continuous)
  list(x = x, columns = data$columns, mat = data$mat, control = control,
       notes = data_notes(x, data, control$scale))
}

say_notes <- function(notes) {
  for (note in notes$messages) message(note)
  for (caution in notes$warnings) warning(caution, call. = FALSE)
}

# Checks every argument and works out the model's data, the completion
# model (see models.R), the penalty scale and the path. Shared by vorn()
# and vorn_cv() so that both see the same problem; without `problem`, the
# model's problem is left to build (see with_model_problem()).
fit_setup <- function(x, values, lambda, loss, loss_const, control, exclude = NULL,
                      continuous = NULL, problem = TRUE) {
  loss <- check_loss(loss)
  loss_const <- check_loss_const(loss_const, loss)
  control <- as_vorn_control(control)
  check_memory_early(x, control, loss)
  setup <- data_setup(x, values, exclude, continuous, control)
  table <- setup$columns$values
  if (loss == "absolute") {
    loss_const <- NULL
  } else if (is.null(loss_const)) {
    # Candidates further apart than the largest double give an infinite gap;
    # the constant stays finite, as the solver needs.
    loss_const <- min(default_loss_const[[loss]] *
                        candidate_spacing(table[, !setup$columns$continuous, drop = FALSE]),
                      .Machine$double.xmax)
  }
  solver <- choose_solver(control, loss, length(setup$mat))
  model <- vorn_model(solver)
  lambda <- if (is.null(lambda)) model$lambda_grid(control) else check_lambda(lambda)
  say_notes(setup$notes)
  setup$notes <- NULL
  setup[c("lambda", "loss", "loss_const", "solver", "model", "dims")] <-
    list(lambda, loss, loss_const, solver, model, dim(setup$mat))
  if (problem) with_model_problem(setup) else setup
}

# The setup with its model's problem, penalty scale and cells; a model whose
# default path depends on the data gives it with its problem.
with_model_problem <- function(setup) {
  built <- setup$model$problem(setup)
  setup$problem <- built$problem
  setup$lambda <- setup$lambda %||% built$lambda
  setup$d_max <- built$problem$d_max
  setup$cells <- built$cells
  setup
}

# Observed cells of the modelled columns.
observed_count <- function(setup) {
  if (is.null(setup$cells)) sum(!is.na(setup$mat)) else length(setup$cells$value)
}

# Default loss constants in units of the gap between neighbouring candidates,
# the best of the constants tried on the bfi25 data (bench/README.md, Findings):
# the pseudo-Huber loss turns linear half a step from the data, and the
# truncated loss caps only residuals of three steps or more.
default_loss_const <- list(pseudo_huber = 0.5, truncated = 3)

# The fit: what every model keeps (the penalty values reached, the settings,
# the columns, the per-value results) and the model's own elements (see
# `store` in models.R), which keep it a few times the size of the data
# whatever the path.
new_vorn <- function(setup, path, call, relax = NULL) {
  # A path may hold some of its positions only (see latent_path_at()).
  kept <- path$kept %||% seq_len(path$fitted)
  own <- setup$model$store(setup, path, kept, relax)
  fit <- structure(list(
    call = call,
    lambda = setup$lambda[kept],
    d_max = setup$d_max,
    loss = setup$loss,
    loss_const = setup$loss_const,
    values = setup$columns$values,
    levels = setup$columns$levels,
    categories = setup$columns$categories,
    continuous = setup$columns$continuous,
    control = setup$control,
    solver = setup$solver,
    relax = own$relax,
    center = setup$problem$center,
    scale = setup$problem$scale,
    index = own$index,
    continuous_L = own$continuous_L,
    U = own$U,
    cells = setup$cells,
    d = own$d,
    V = path$V[kept],
    rank = path$rank[kept],
    objective = path$objective[kept],
    converged = path$converged[kept],
    nb_iter = path$nb_iter[kept],
    finite = path$finite[kept],
    noise = own$noise,
    lambda_chosen = if (length(kept) == 1L) setup$lambda[kept] else NULL,
    x = setup$x,
    modelled = setup$columns$modelled
  ), class = "vorn")
  # Elements of a model's own (see `store` in models.R).
  fit[names(own$own)] <- own$own
  fit
}

# The completed matrix L of path position i: a double matrix of the modelled
# columns on the candidates' scale, without dimnames. Code outside the
# fitting functions reads the fitted matrices only through this, so that
# their storage can stay compact.
fitted_L <- function(object, i) { # nolint: object_name_linter. L is the matrix's name.
  fit_model(object)$L(object, i)
}

# Rows of the fit's data.
fit_rows <- function(object) {
  NROW(object$x)
}

# The number of observed answers in the fit's modelled columns; a factored
# fit has counted them already.
observed_answers <- function(object) {
  if (!is.null(object$cells)) return(length(object$cells$value))
  sum(!is.na(fit_data(object)))
}

# The fit's data as the model saw them (see model_frame()).
fit_data <- function(object) {
  model_frame(object, object$x)
}
