#' Quvera: low-rank completion of matrices with discrete values
#'
#' Quvera completes a partially observed matrix whose cells may only take
#' values from a finite set of candidates per column, such as answers on a
#' rating scale, and draws multiple imputations of such answers for analyses
#' with honest standard errors.
#'
#' @section Fitting and choosing the penalty:
#' * [vorn()] fits a low-rank completion along a path of penalty values.
#' * [vorn_cv()] chooses the penalty by cross-validation over the path.
#' * [vorn_control()] holds the solver settings of both.
#'
#' @section Using a fit:
#' * [complete()] fills in the missing cells of the data from a fit (and
#'   hands mice's and tidyr's objects on to their own `complete()`).
#' * [vorn_complete()] is the same under a name no other package masks.
#' * [fitted()][fitted.vorn] gives the whole completed matrix.
#' * [predict()][predict.vorn] completes new respondents without a refit.
#' * [print()][print.vorn], [summary()][summary.vorn] and [plot()][plot.vorn]
#'   show the path, the cross-validation curve and the chosen penalties.
#' * [residuals()][residuals.vorn] and [nobs()][nobs.vorn] give the
#'   residuals of the observed cells and their number.
#' * [as.data.frame()][as.data.frame.vorn] gives the curve or path as a
#'   data frame.
#'
#' @section Multiple imputation:
#' * [vorn_mi()] draws multiple imputations from a factor model and returns
#'   them as mice's `"mids"`, for `with()` and `mice::pool()`.
#' * [complete()][complete.vorn_mids] gives one or all completed data sets
#'   of the imputations.
#' * [plot()][plot.vorn_mids] shows observed and imputed answers side by
#'   side.
#' * [mice.impute.vorn()] imputes a block of items inside a `mice::mice()`
#'   run, beside mice's own methods for the other columns.
#' * [mice.impute.vorn_mi()] is the method that `vorn_mi()`'s imputations
#'   name; it stops mice from continuing them.
#'
#' @section Data:
#' * [bfi25] holds 25 personality items of 2,800 respondents, the data of
#'   the examples.
#'
#' @seealso The articles, `vignette(package = "Quvera")`, tell a user's task
#'   from reading the data to pooled analyses, and "How it works" what the
#'   fits compute; `citation("Quvera")` tells how to cite the package.
#'
#' @keywords internal
#' @useDynLib Quvera, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
