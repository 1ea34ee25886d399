#' Print, summarise and plot a fit
#'
#' `print()` gives a short account of the fit; `summary()` the table of the
#' path (one row per penalty value, with the cross-validation scores after
#' [vorn_cv()]). `plot()` draws, with base graphics, either the path (the
#' objective, the rank of `Z` and the iterations against the penalty) or the
#' cross-validation curve with its standard-error bars and the values
#' `lambda_min` and `lambda_1se` marked.
#'
#' @param x,object A fit from [vorn()] or [vorn_cv()].
#' @param which `"path"`, `"cv"` or `"calibration"` (see the section on
#'   plots); by default the curve for a cross-validated fit and the path
#'   otherwise.
#' @param digits Significant digits of the numbers shown.
#' @param ... `plot()` takes the usual graphics arguments, such as `main`,
#'   `xlab`, `ylab`, `xlim`, `ylim`, `log`, `type`, `pch`, `cex`, `col`,
#'   `lty` and `lwd`, each in place of the default; see the section on
#'   plots. `print()` and `summary()` take no further argument: one given
#'   here is an error.
#' @return `print()` and `plot()` return their argument invisibly; `summary()`
#'   returns an object of class `"summary.vorn"` holding the `path` table.
#' @examples
#' set.seed(2)
#' x <- as.matrix(bfi25[1:200, ])
#' cv <- vorn_cv(x, nfolds = 3, control = vorn_control(nlambda = 5))
#' print(cv)
#' summary(cv)
#' plot(cv)
#' plot(cv, which = "path", main = "Path on 200 rows of bfi25", pch = 1)
#' as.data.frame(cv)
#' @name vorn-methods
NULL

#' @rdname vorn-methods
#' @export
print.vorn <- function(x, digits = 3, ...) {
  refuse_arguments(..., .fun = "print()", .known = c("x", "digits"))
  digits <- check_count(digits, "digits", 1)
  cells <- as.double(fit_rows(x)) * length(x$modelled)
  n_missing <- cells - observed_answers(x)
  cat(sprintf("Quvera fit of a %d x %d %s, %d missing answers in %d modelled columns (%.1f%%)\n",
              nrow(x$x), ncol(x$x), if (is.matrix(x$x)) "matrix" else "data frame",
              n_missing, length(x$modelled), 100 * n_missing / cells))
  cat(sprintf("Modelled: %s\n", column_list(column_labels(x$x)[x$modelled], x$modelled)))
  if (length(x$modelled) < ncol(x$x)) {
    carried <- setdiff(seq_len(ncol(x$x)), x$modelled)
    cat(sprintf("Returned as they are: %s\n", column_list(column_labels(x$x)[carried], carried)))
  }
  latent <- identical(x$solver, "latent")
  if (latent) {
    cat(sprintf(paste("Model: ordinal latent scores cut at thresholds, with a factor model;",
                      "penalty scale d_max = %s\n"), format(signif(x$d_max, 4))))
  } else {
    cat(sprintf("Loss: %s%s; penalty scale d_max = %s\n", x$loss,
                if (is.null(x$loss_const)) "" else
                  sprintf(" (loss_const = %s)", format(x$loss_const)),
                format(signif(x$d_max, 4))))
  }
  what <- if (latent) "factors" else "rank of Z"
  if (length(x$lambda) == 1L) {
    cat(sprintf("Penalty value %s; %s %d\n", format(signif(x$lambda, 3)), what, x$rank))
  } else {
    cat(sprintf("%d penalty values from %s to %s; %s from %d to %d\n",
                length(x$lambda), format(signif(max(x$lambda), 3)),
                format(signif(min(x$lambda), 3)), what, min(x$rank), max(x$rank)))
  }
  if (!is.null(x$models)) {
    chosen <- x$models[x$models$chosen, ]
    other <- x$models[!x$models$chosen, ]
    cat(sprintf("Solver chosen by cross-validation: %s (least error %s%s; %s)\n", x$solver,
                format(signif(chosen$mae, digits)), on_first_folds(chosen$folds, x$nfolds),
                paste(sprintf("%s: %s%s", other$solver, format(signif(other$mae, digits)),
                              vapply(other$folds, on_first_folds, "", of = x$nfolds)),
                      collapse = ", ")))
  }
  if (!is.null(x$mix)) {
    latent <- x$mix$latent
    cat(sprintf(paste("Completion at lambda_chosen: mixed with the latent model's predictive",
                      "distributions (weight %s, %d factors; its folds' least error %s)\n"),
                format(signif(1 - x$mix$weight, 3)), latent$rank[match(latent$lambda_chosen, latent$lambda)],
                format(signif(min(latent$cv$mae), digits))))
  }
  n_bad <- sum(!x$converged)
  cat(if (n_bad == 0L) "All runs converged\n" else
        sprintf("%d run%s stopped at max_iter = %d\n", n_bad, if (n_bad > 1L) "s" else "",
                x$control$max_iter))
  if (!is.null(x$cv)) {
    cat(sprintf("Cross-validation (%s), mean absolute error of hidden cells:\n",
                folds_fitted_label(x)))
    marked <- c(lambda_min = x$lambda_min, lambda_1se = x$lambda_1se)
    # The latent model completes at the far end of its flat stretch.
    if (!isTRUE(x$lambda_chosen == x$lambda_min)) marked <- c(marked, chosen = x$lambda_chosen)
    best <- x$cv[x$cv$lambda %in% marked, ]
    best <- cbind(choice = vapply(best$lambda, function(l) {
      paste(names(marked)[marked == l], collapse = " = ")
    }, ""), best, rank = x$rank[match(best$lambda, x$lambda)])
    print(format(best, digits = digits), row.names = FALSE)
  }
  invisible(x)
}

#' @rdname vorn-methods
#' @export
summary.vorn <- function(object, ...) {
  refuse_arguments(..., .fun = "summary()", .known = "object")
  path <- path_table(object)
  if (!is.null(object$cv)) path <- cbind(path, object$cv[match(path$lambda, object$cv$lambda), -1])
  structure(list(path = path, lambda_chosen = object$lambda_chosen,
                 fit = object), class = "summary.vorn")
}

#' @export
print.summary.vorn <- function(x, digits = 4, ...) {
  refuse_arguments(..., .fun = "print()", .known = c("x", "digits"))
  digits <- check_count(digits, "digits", 1)
  print(x$fit, digits = max(digits - 1L, 1L))
  cat("\nPath:\n")
  print(format(x$path, digits = digits), row.names = FALSE)
  invisible(x)
}

# Names of columns for print(): all of them when few, else the first and
# last few.
column_list <- function(labels, positions) {
  unnamed <- labels == as.character(positions)
  labels[unnamed] <- paste0("column ", positions[unnamed])
  if (length(labels) <= 8L) return(paste(labels, collapse = ", "))
  sprintf("%s, ..., %s (%d columns)", paste(utils::head(labels, 4L), collapse = ", "),
          paste(utils::tail(labels, 2L), collapse = ", "), length(labels))
}

# One row per penalty value: what the fit did there.
path_table <- function(object) {
  data.frame(lambda = object$lambda, rank = object$rank, objective = object$objective,
             nb_iter = object$nb_iter, converged = object$converged)
}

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
#' @return `residuals()`: a double matrix of the modelled columns (on the
#'   candidates' scale, so a factor's residuals are in the units of its
#'   scores), with the data's row names and the columns' names. `nobs()`: a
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
  data <- fit_data(object)
  residual <- data - L
  attributes(residual) <- list(dim = dim(data), dimnames = dimnames(data))
  residual
}

#' @rdname vorn-residuals
#' @importFrom stats nobs
#' @export
nobs.vorn <- function(object, ...) {
  refuse_arguments(..., .fun = "nobs()", .known = "object")
  observed_answers(object)
}

#' @rdname vorn-residuals
#' @importFrom stats coef
#' @export
coef.vorn <- function(object, ...) {
  stop(paste("a fit from vorn() has no coefficients; use fitted() for the completed matrix L,",
             "complete() for the data with its missing cells filled in,",
             "or summary() for the rank of each fit"),
       call. = FALSE)
}

#' A fit's curve or path as a data frame
#'
#' For a fit from [vorn_cv()], the cross-validation curve: per penalty value
#' `lambda`, the mean absolute error of the hidden cells `mae` and its
#' standard error `mae_se`, the share completed exactly `exact` and its
#' standard error `exact_se`, and the `rank` of `Z` in the fit on all cells.
#' For a fit from [vorn()], the path: `lambda`, `rank`, `objective`,
#' `nb_iter` and `converged`. Rows run from the largest penalty value down.
#'
#' @param x A fit from [vorn()] or [vorn_cv()].
#' @param row.names `NULL` or row names for the result.
#' @param optional Not used; there for the generic's sake.
#' @param ... Not used: an argument here is an error.
#' @return A data frame with one row per penalty value.
#' @examples
#' set.seed(1)
#' x <- as.matrix(bfi25[1:200, ])
#' cv <- vorn_cv(x, nfolds = 3, control = vorn_control(nlambda = 5))
#' as.data.frame(cv)
#' @export
# The argument names are the generic's.
as.data.frame.vorn <- function(x, row.names = NULL, optional = FALSE, # nolint: object_name_linter.
                               ...) {
  refuse_arguments(..., .fun = "as.data.frame()", .known = c("x", "row.names", "optional"))
  out <- if (is.null(x$cv)) {
    path_table(x)
  } else {
    data.frame(x$cv[c("lambda", "mae", "mae_se", "exact", "exact_se")],
               rank = x$rank[match(x$cv$lambda, x$lambda)])
  }
  if (!is.null(row.names)) {
    if (!(is.atomic(row.names) && is.null(dim(row.names)) && length(row.names) == nrow(out) &&
          !anyNA(row.names) && !anyDuplicated(row.names))) {
      stop(sprintf("`row.names` must be NULL or %d distinct names, one per penalty value, not %s",
                   nrow(out), describe(row.names)), call. = FALSE)
    }
    row.names(out) <- row.names
  }
  out
}

# The folds a cross-validated fit was scored on: "5 folds", or "3 of 5
# folds" where the model fitted the first of them only.
folds_fitted_label <- function(x) {
  made <- x$folds_split %||% x$nfolds
  if (made > x$nfolds) sprintf("%d of %d folds", x$nfolds, made) else
    sprintf("%d folds", x$nfolds)
}

# Where a compared model's error came from fewer folds than the fit's
# `of`: " on the first fold" or " on the first k folds".
on_first_folds <- function(folds, of) {
  if (folds >= of) "" else if (folds == 1L) " on the first fold" else
    sprintf(" on the first %d folds", folds)
}
