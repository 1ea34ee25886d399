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
#' @section One completion understates uncertainty:
#' The completed data hold one value per missing cell, the fit's best guess,
#' with no trace of how uncertain that guess is. An analysis that treats the
#' filled cells as if they had been observed, such as a regression or a test
#' on `complete(fit)`, counts too many observations and gives standard errors
#' that are too small and p-values and confidence intervals that are too
#' optimistic. Use the completion for description, prediction and
#' exploration; for inference on the completed data, use a method that
#' accounts for the missing values, such as multiple imputation, or compare
#' the results against an analysis of the observed cells alone.
#'
#' @section The name `complete()` in other packages:
#' The packages mice and tidyr also have a `complete()`. Whichever of them is
#' attached last masks the others, and every order works for every package's
#' own objects: when mice or tidyr is loaded, Quvera registers its method for
#' fits with their generic, so their `complete()` completes a fit; and
#' Quvera's `complete()` hands a `"mids"` object from `mice::mice()` on to
#' mice, and a data frame given together with columns or `fill` on to tidyr
#' (the package must be installed). A data frame given alone, or with
#' `lambda`, is an error: it has to be fitted first, as in
#' `complete(vorn_cv(df))`. `vorn_complete()` does what `complete()` does for
#' a fit under a name that nothing masks.
#'
#' @param object A fit from [vorn()] or [vorn_cv()]. Quvera's `complete()`
#'   also takes the objects of mice and tidyr named in the section on
#'   other packages.
#' @param lambda The penalty value: one of the fitted relative values
#'   (`object$lambda`, matched within a relative `1e-8`), or after
#'   [vorn_cv()] one of the strings `"lambda_min"` and `"lambda_1se"`. `NULL`
#'   takes the chosen one: `lambda_min` after [vorn_cv()], or the only value
#'   of a one-value fit.
#' @param ... Not used for a fit: an argument here is an error. For the
#'   objects of mice and tidyr, their `complete()`'s further arguments.
#' @return A matrix or data frame shaped like `x`.
#' @seealso [residuals()][residuals.vorn] for the fit's errors on the
#'   observed cells.
#' @examples
#' x <- as.matrix(bfi25[1:200, ])
#' fit <- vorn(x, lambda = 0.15)
#' filled <- complete(fit)
#' L <- fitted(fit)
#' all(filled[!is.na(x)] == x[!is.na(x)])
#'
#' set.seed(1)
#' cv <- vorn_cv(x, nfolds = 3, control = vorn_control(nlambda = 5))
#' sparse <- vorn_complete(cv, lambda = "lambda_1se")
#' @export
complete <- function(object, ...) {
  # mice's and tidyr's generics call their first argument `data`; where this
  # generic masks theirs, a call that names it still reaches their methods.
  if ("data" %in% names(sys.call())) {
    return(eval(with_data_first(sys.call()), parent.frame()))
  }
  if (missing(object)) {
    stop("`object` is missing; give a fit from vorn() or vorn_cv()", call. = FALSE)
  }
  UseMethod("complete")
}

# The same call with the argument named `data` moved to the front, unnamed,
# where it becomes `object`.
with_data_first <- function(call) {
  at <- which(names(call) == "data")[1L]
  data <- call[[at]]
  call <- call[-at]
  as.call(c(as.list(call)[1L], list(data), as.list(call)[-1L]))
}

#' @export
complete.default <- function(object, ...) {
  owner <- complete_owner(object, ...)
  if (!is.null(owner)) return(complete_in(owner, object, ...))
  hint <- if (is.data.frame(object)) {
    "; fit the data first, as in complete(vorn_cv(x))"
  } else {
    ""
  }
  stop(sprintf("`object` must be a fit from vorn() or vorn_cv(), not an object of class \"%s\"%s",
               class(object)[1], hint), call. = FALSE)
}

# The same caution belongs where users meet the fit first.
#' @name vorn
#' @rdname vorn
#' @section Inference after completion:
#' A completion from [complete()] fills each missing cell with one value, the
#' fit's best guess, and carries no trace of its uncertainty. Analyses that
#' treat the completed data as fully observed have standard errors that are
#' too small and confidence intervals and tests that are too optimistic; see
#' [complete()].
NULL

#' @rdname complete
#' @export
vorn_complete <- function(object, lambda = NULL, ...) {
  if (!inherits(object, "vorn")) {
    stop(sprintf("`object` must be a fit from vorn() or vorn_cv(), not an object of class \"%s\"",
                 class(object)[1]), call. = FALSE)
  }
  refuse_arguments(..., .fun = "vorn_complete()", .known = c("object", "lambda"))
  complete.vorn(object, lambda = lambda)
}

#' @rdname complete
#' @export
complete.vorn <- function(object, lambda = NULL, ...) {
  refuse_arguments(..., .fun = "complete()", .known = c("object", "lambda"))
  L <- fitted_L(object, lambda_index(object, lambda))
  rebuild_survey_columns(L, object$x, object$modelled, object$values, only_missing = TRUE)
}

#' @rdname complete
#' @importFrom stats fitted
#' @export
fitted.vorn <- function(object, lambda = NULL, ...) {
  refuse_arguments(..., .fun = "fitted()", .known = c("object", "lambda"))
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
  if (is.character(lambda)) lambda <- named_lambda(object, lambda)
  if (!is_single_number(lambda)) {
    stop(sprintf("`lambda` must be one number, \"lambda_min\" or \"lambda_1se\", not %s",
                 describe(lambda)), call. = FALSE)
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

# The values that cross-validation picked, by the names the fit stores them
# under.
named_lambda <- function(object, name) {
  choices <- c("lambda_min", "lambda_1se")
  if (!(length(name) == 1L && !is.na(name) && name %in% choices)) {
    stop(sprintf("`lambda` must be one number, \"lambda_min\" or \"lambda_1se\", not %s",
                 describe(name)), call. = FALSE)
  }
  if (is.null(object$cv)) {
    stop(sprintf("`lambda` = \"%s\" needs a cross-validated fit; this one is from vorn(), so give one of fit$lambda or fit with vorn_cv()",
                 name), call. = FALSE)
  }
  object[[name]]
}
