#' Residuals, number of observations and coefficients of a fit
#'
#' `residuals()` gives, for one penalty value, the data minus the fitted
#' matrix `L` on the observed cells, and `NA` on the missing ones: how far the
#' fit moved each answer to the candidate it chose. `nobs()` is the number of
#' observed cells that the fit used. A fit has no coefficients: `coef()` is an
#' error that says what to use instead.
#'
#' @param object A fit from [vorn()] or [vorn_cv()].
#' @param lambda The penalty value, as for [complete()]: one of
#'   `object$lambda`, `"lambda_min"` or `"lambda_1se"`, or `NULL` for the
#'   chosen one.
#' @param ... Not used: an argument here is an error.
#' @return `residuals()`: a double matrix shaped like the data, with its row
#'   and column names (also when the data were a data frame). `nobs()`: a
#'   whole number.
#' @examples
#' x <- as.matrix(bfi25[1:200, ])
#' fit <- vorn(x, lambda = 0.15)
#' nobs(fit)
#' r <- residuals(fit)
#' # Share of the observed answers that the fit kept as they were.
#' mean(r == 0, na.rm = TRUE)
#' @name vorn-residuals
NULL

#' @rdname vorn-residuals
#' @importFrom stats residuals
#' @export
residuals.vorn <- function(object, lambda = NULL, ...) {
  refuse_arguments(..., .fun = "residuals()", .known = c("object", "lambda"))
  L <- fitted_L(object, lambda_index(object, lambda))
  data <- observed_data(object)
  residual <- data - L
  dimnames(residual) <- dimnames(data)
  residual
}

#' @rdname vorn-residuals
#' @importFrom stats nobs
#' @export
nobs.vorn <- function(object, ...) {
  refuse_arguments(..., .fun = "nobs()", .known = "object")
  sum(!is.na(observed_data(object)))
}

#' @rdname vorn-residuals
#' @importFrom stats coef
#' @export
coef.vorn <- function(object, ...) {
  stop("a fit from vorn() has no coefficients; use fitted() for the completed matrix L, complete() for the data with its missing cells filled in, or summary() for the rank of each fit",
       call. = FALSE)
}

# The data as the fit saw them: a double matrix on the candidates' scale.
observed_data <- function(object) {
  check_x(object$x)$mat
}
