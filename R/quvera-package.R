#' Quvera: low-rank completion of matrices with discrete values
#'
#' Quvera completes a partially observed matrix whose cells may only take
#' values from a finite set of candidates per column, such as answers on a
#' rating scale. [vorn()] fits a path of penalty values, [vorn_cv()] chooses
#' the penalty by cross-validation, and [complete()] fills in the missing
#' cells. The bundled data set [bfi25] serves the examples.
#'
#' @keywords internal
#' @useDynLib Quvera, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
