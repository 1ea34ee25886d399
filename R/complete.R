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
#' did not model are returned as they are. `complete()` also fills the
#' columns of unordered categories (see the section Columns of [vorn()])
#' with the category most probable given the row; one completion puts the
#' likeliest category everywhere and so overstates the common ones, which
#' [vorn_mi()]'s draws do not. `fitted()` returns them as they are.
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
#' @param type `"completed"` (the default) for the completed data;
#'   `"prob"` for the predictive distribution of every missing answer of an
#'   item, which fits of the latent model give (see `solver` in
#'   [vorn_control()]): a data frame with one row per missing cell and
#'   candidate, holding `row` (the row number in `x`), `column` (the
#'   column's name), `value` (the candidate, a factor's level code) and
#'   `prob`; the probabilities of a cell sum to 1. Continuous columns have
#'   no candidates and no rows there.
#' @param summary For fits of the latent model, which point of each
#'   missing answer's predictive distribution fills it: `"median"` (the
#'   default, the least expected absolute error), `"mode"` (the most
#'   probable candidate) or `"mean"` (the expected answer, a number between
#'   candidates; a factor takes the level nearest it). Other fits have no
#'   predictive distribution, and `summary` is an error there.
#' @param ... Not used for a fit: an argument here is an error. For the
#'   objects of mice and tidyr, their `complete()`'s further arguments.
#' @return A matrix or data frame shaped like `x`; with `type = "prob"`, the
#'   data frame of probabilities described there.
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
complete.vorn <- function(object, lambda = NULL, ..., type = c("completed", "prob"),
                          summary = NULL) {
  refuse_arguments(..., .fun = "complete()",
                   .known = c("object", "lambda", "type", "summary"))
  type <- check_choice(type, c("completed", "prob"), "type")
  model <- fit_model(object)
  i <- lambda_index(object, lambda)
  if ((type == "prob" || !is.null(summary)) && !gives_probabilities(object, i)) {
    what <- if (type == "prob") "`type = \"prob\"`" else "`summary`"
    if (!is.null(object$mix)) {
      stop(sprintf(paste0("%s needs each answer's predictive distribution, which this fit ",
                          "gives at its lambda_chosen (%s) only; leave `lambda` out, or ",
                          "refit with vorn_control(solver = \"latent\")"),
                   what, format(signif(object$lambda_chosen, 4))),
           call. = FALSE)
    }
    stop(sprintf(paste0("%s needs each answer's predictive distribution, which the %s ",
                        "solver does not give; refit with ",
                        "vorn_control(solver = \"latent\")"), what, object$solver),
         call. = FALSE)
  }
  if (type == "prob") {
    if (!is.null(summary)) {
      stop("`summary` chooses a point completion; leave it out with `type = \"prob\"`",
           call. = FALSE)
    }
    return(model$probabilities(object, i))
  }
  filled <- if (is.null(summary)) {
    model$completion(object, i)
  } else {
    model$completion(object, i, check_choice(summary, c("median", "mode", "mean"), "summary"))
  }
  out <- rebuild_columns(filled, object$x, object$modelled, object$values, cells = NULL,
                         continuous = is_continuous(object))
  if (length(object$categories) == 0L) return(out)
  z <- standardise(model_frame(object, out), object$center, object$scale)
  complete_categories(out, object$categories, z)
}

#' @rdname complete
#' @importFrom stats fitted
#' @export
fitted.vorn <- function(object, lambda = NULL, ...) {
  refuse_arguments(..., .fun = "fitted()", .known = c("object", "lambda"))
  L <- fitted_L(object, lambda_index(object, lambda))
  rebuild_columns(L, object$x, object$modelled, object$values,
                  continuous = is_continuous(object))
}
