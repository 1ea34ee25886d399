#' @useDynLib Quvera, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL
