#' Fill in the missing cells of the data
#'
#' `complete()` returns the data `x` with its missing cells taken from the
#' fitted matrix for one penalty value; observed cells keep their data
#' values. `fitted()` returns the whole fitted discrete matrix `L`, observed
#' cells included (they take the candidates the fit chose for them). Both
#' return an object like `x`: the same class (matrix, data frame or tibble),
#' names, row names and column order. Factor items come back as factors of
#' their levels, labelled columns keep their labels, integer columns stay
#' integer when their completed values are whole, and the columns the fit
#' did not model are returned as they are.
#'
#' @param object A fit from [vorn()] or [vorn_cv()].
#' @param lambda One of the fitted relative penalty values (`object$lambda`).
#'   `NULL` takes the chosen one: `lambda_min` after [vorn_cv()], or the only
#'   value of a one-value fit.
#' @param ... Not used.
#' @return A matrix or data frame shaped like `x`.
#' @examples
#' x <- as.matrix(bfi25[1:200, ])
#' fit <- vorn(x, lambda = 0.15)
#' filled <- complete(fit)
#' L <- fitted(fit)
#' all(filled[!is.na(x)] == x[!is.na(x)])
#' @export
complete <- function(object, ...) {
  UseMethod("complete")
}

#' @export
complete.default <- function(object, ...) {
  stop(sprintf("`object` must be a fit from vorn() or vorn_cv(), not an object of class \"%s\"",
               class(object)[1]), call. = FALSE)
}

#' @rdname complete
#' @export
complete.vorn <- function(object, lambda = NULL, ...) {
  L <- fitted_L(object, lambda_index(object, lambda))
  rebuild_survey_columns(L, object$x, object$modelled, object$values, only_missing = TRUE)
}

#' @rdname complete
#' @importFrom stats fitted
#' @export
fitted.vorn <- function(object, lambda = NULL, ...) {
  L <- fitted_L(object, lambda_index(object, lambda))
  rebuild_survey_columns(L, object$x, object$modelled, object$values, only_missing = FALSE)
}

# Integer data stay integer when every completed value is a whole number.
as_column_type <- function(values, like) {
  if (is.integer(like) && all(values == round(values)) &&
      all(abs(values) <= .Machine$integer.max)) {
    storage.mode(values) <- "integer"
  }
  values
}

# Position of `lambda` on the fitted path; NULL means the chosen value.
lambda_index <- function(object, lambda) {
  if (is.null(lambda)) {
    lambda <- object$lambda_chosen
    if (is.null(lambda)) {
      stop("this fit has several penalty values and none chosen; give `lambda` (one of fit$lambda) or fit with vorn_cv()",
           call. = FALSE)
    }
  }
  if (!is_single_number(lambda)) {
    stop(sprintf("`lambda` must be one number, not %s", describe(lambda)), call. = FALSE)
  }
  lambda <- as.double(lambda)
  # An infinite value would be within the relative tolerance of every value.
  hit <- if (is.finite(lambda)) {
    which(abs(object$lambda - lambda) <= 1e-8 * max(abs(lambda), 1e-12))
  } else {
    integer(0)
  }
  if (length(hit) == 0L) {
    stop(sprintf("`lambda` = %s was not fitted; use one of fit$lambda (%s to %s)",
                 format(lambda), format(signif(max(object$lambda), 3)),
                 format(signif(min(object$lambda), 3))), call. = FALSE)
  }
  hit[1]
}
