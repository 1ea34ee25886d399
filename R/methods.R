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
#' @param which `"path"` or `"cv"`; by default the curve for a
#'   cross-validated fit and the path otherwise.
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
  n_missing <- sum(is.na(as.matrix(x$x)))
  n_cells <- prod(dim(x$x))
  cat(sprintf("Quvera fit of a %d x %d matrix, %d missing cells (%.1f%%)\n",
              nrow(x$x), ncol(x$x), n_missing, 100 * n_missing / n_cells))
  cat(sprintf("Loss: %s%s; penalty scale d_max = %s\n", x$loss,
              if (is.null(x$loss_const)) "" else sprintf(" (loss_const = %s)", format(x$loss_const)),
              format(signif(x$d_max, 4))))
  if (length(x$lambda) == 1L) {
    cat(sprintf("Penalty value %s; rank of Z %d\n", format(signif(x$lambda, 3)), x$rank))
  } else {
    cat(sprintf("%d penalty values from %s to %s; rank of Z from %d to %d\n",
                length(x$lambda), format(signif(max(x$lambda), 3)),
                format(signif(min(x$lambda), 3)), min(x$rank), max(x$rank)))
  }
  n_bad <- sum(!x$converged)
  cat(if (n_bad == 0L) "All runs converged\n" else
        sprintf("%d run%s stopped at max_iter = %d\n", n_bad, if (n_bad > 1L) "s" else "",
                x$control$max_iter))
  if (!is.null(x$cv)) {
    cat(sprintf("Cross-validation (%d folds), mean absolute error of hidden cells:\n", x$nfolds))
    best <- x$cv[x$cv$lambda %in% c(x$lambda_min, x$lambda_1se), ]
    best <- cbind(choice = ifelse(best$lambda == x$lambda_min, "lambda_min", "lambda_1se"),
                  best, rank = x$rank[match(best$lambda, x$lambda)])
    if (x$lambda_min == x$lambda_1se) best$choice <- "lambda_min = lambda_1se"
    print(format(best, digits = digits), row.names = FALSE)
  }
  invisible(x)
}

#' @rdname vorn-methods
#' @export
summary.vorn <- function(object, ...) {
  refuse_arguments(..., .fun = "summary()", .known = "object")
  path <- path_table(object)
  if (!is.null(object$cv)) path <- cbind(path, object$cv[, -1])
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

# One row per penalty value: what the fit did there.
path_table <- function(object) {
  data.frame(lambda = object$lambda, rank = object$rank, objective = object$objective,
             nb_iter = object$nb_iter, converged = object$converged)
}
