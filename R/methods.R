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
#' @param ... Passed on to [graphics::plot()] (`plot`); not used otherwise.
#' @return `print()` and `plot()` return their argument invisibly; `summary()`
#'   returns an object of class `"summary.vorn"` holding the `path` table.
#' @examples
#' set.seed(2)
#' x <- as.matrix(bfi25[1:200, ])
#' cv <- vorn_cv(x, nfolds = 3, control = vorn_control(nlambda = 5))
#' print(cv)
#' summary(cv)
#' plot(cv)
#' plot(cv, which = "path")
#' @name vorn-methods
NULL

#' @rdname vorn-methods
#' @export
print.vorn <- function(x, ...) {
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
    print(format(best, digits = 3), row.names = FALSE)
  }
  invisible(x)
}

#' @rdname vorn-methods
#' @export
summary.vorn <- function(object, ...) {
  path <- data.frame(lambda = object$lambda, rank = object$rank,
                     objective = object$objective, nb_iter = object$nb_iter,
                     converged = object$converged)
  if (!is.null(object$cv)) path <- cbind(path, object$cv[, -1])
  structure(list(path = path, lambda_chosen = object$lambda_chosen,
                 fit = object), class = "summary.vorn")
}

#' @export
print.summary.vorn <- function(x, ...) {
  print(x$fit)
  cat("\nPath:\n")
  print(format(x$path, digits = 4), row.names = FALSE)
  invisible(x)
}

#' @rdname vorn-methods
#' @importFrom graphics abline arrows axis legend lines mtext par plot points text
#' @export
plot.vorn <- function(x, which = NULL, ...) {
  if (is.null(which)) which <- if (is.null(x$cv)) "path" else "cv"
  if (!(is.character(which) && length(which) == 1L && which %in% c("path", "cv"))) {
    stop("`which` must be \"path\" or \"cv\"", call. = FALSE)
  }
  if (which == "cv") {
    if (is.null(x$cv)) stop("this fit has no cross-validation curve; use vorn_cv()", call. = FALSE)
    plot_cv(x, ...)
  } else {
    plot_path(x, ...)
  }
  invisible(x)
}

# The log scale needs positive values; a zero penalty is drawn at the left
# edge of the others.
lambda_axis <- function(lambda) {
  positive <- lambda[lambda > 0]
  floor_value <- if (length(positive) > 0L) min(positive) / 2 else 1
  log10(pmax(lambda, floor_value))
}

plot_path <- function(x, ...) {
  old <- par(mfrow = c(3, 1), mar = c(2.5, 4.5, 1, 1), oma = c(2, 0, 2, 0))
  on.exit(par(old))
  at <- lambda_axis(x$lambda)
  panels <- list(objective = x$objective, "rank of Z" = x$rank, iterations = x$nb_iter)
  for (name in names(panels)) {
    plot_panel(at, panels[[name]], ylab = name, ...)
    if (name == "iterations" && any(!x$converged)) {
      points(at[!x$converged], x$nb_iter[!x$converged], col = "red", pch = 4, cex = 1.5)
    }
  }
  mtext("log10(lambda)", side = 1, outer = TRUE, line = 0.5)
  mtext("Path of penalty values", side = 3, outer = TRUE, line = 0.5)
}

# One quantity along the path. An objective that overflowed is not finite;
# such points are left out, and a panel without any says so.
plot_panel <- function(at, values, ylab, ...) {
  finite <- is.finite(values)
  if (any(finite)) {
    plot(at[finite], values[finite], type = "b", pch = 19, cex = 0.7, xlab = "", ylab = ylab, ...)
  } else {
    plot(range(at), c(0, 1), type = "n", yaxt = "n", xlab = "", ylab = ylab, ...)
    text(mean(range(at)), 0.5, "no finite values")
  }
}

plot_cv <- function(x, ...) {
  at <- lambda_axis(x$cv$lambda)
  upper <- x$cv$mae + x$cv$mae_se
  lower <- x$cv$mae - x$cv$mae_se
  plot(at, x$cv$mae, type = "n", ylim = range(lower, upper), xlab = "log10(lambda)",
       ylab = "mean absolute error (hidden cells)",
       main = sprintf("%d-fold cross-validation", x$nfolds), ...)
  arrows(at, lower, at, upper, angle = 90, code = 3, length = 0.03, col = "grey50")
  lines(at, x$cv$mae)
  points(at, x$cv$mae, pch = 19, col = "firebrick")
  abline(v = lambda_axis(c(x$lambda_min, x$lambda_1se, x$cv$lambda))[1:2], lty = c(2, 3))
  axis(3, at = at, labels = x$rank, tick = FALSE, line = -0.8, cex.axis = 0.7)
  legend("topleft", legend = c("lambda_min", "lambda_1se", "top: rank of Z"),
         lty = c(2, 3, 0), bty = "n", cex = 0.8)
}
