#' @rdname vorn-methods
#' @section Plots:
#' The penalty values are drawn on a log scale (`log = "x"`); a zero penalty
#' sits at half the smallest positive one. Graphics arguments given to
#' `plot()` replace the defaults: `main` and `xlab` label the whole figure,
#' `ylab` the panels of the path (one label for all or one per panel),
#' `type`, `pch`, `cex`, `col`, `bg`, `lty` and `lwd` style the points and
#' lines of the values, and the others, such as `xlim`, `ylim`, `log`, `sub`
#' or `las`, go to every panel. A fit of one penalty value has no path to
#' draw: its `"path"` plot is a single bar of the rank of `Z`, with the
#' objective and the iterations underneath.
#'
#' `which = "calibration"`, for a cross-validated fit of the latent model
#' (see `solver` in [vorn_control()]), draws the predicted probability of
#' the candidates of the folds' hidden answers, by tenths, against the share
#' of the answers that took them, at the chosen penalty value: points on
#' the diagonal mean that the predictive distributions say how often each
#' answer occurs.
#' @importFrom graphics abline arrows axis legend mtext par plot points text
#' @export
plot.vorn <- function(x, which = NULL, ...) {
  args <- graphics_arguments(...)
  if (is.null(which)) which <- if (is.null(x$cv)) "path" else "cv"
  if (!(is.character(which) && length(which) == 1L &&
        which %in% c("path", "cv", "calibration"))) {
    stop("`which` must be \"path\", \"cv\" or \"calibration\"", call. = FALSE)
  }
  if (which == "calibration") {
    if (is.null(x$calibration)) {
      stop(paste("this fit has no calibration: it comes from the folds of vorn_cv() with",
                 "vorn_control(solver = \"latent\")"), call. = FALSE)
    }
    plot_calibration(x, args)
  } else if (which == "cv") {
    if (is.null(x$cv)) stop("this fit has no cross-validation curve; use vorn_cv()", call. = FALSE)
    plot_cv(x, args)
  } else if (length(x$lambda) == 1L) {
    plot_one_value(x, args)
  } else {
    plot_path(x, args)
  }
  invisible(x)
}

# What plot() passes on to the graphics functions. The layout is plot()'s
# own, so the parameters that set it up are not among them.
graphics_argument_names <- c(
  "type", "pch", "cex", "col", "bg", "lty", "lwd",
  "main", "sub", "xlab", "ylab", "xlim", "ylim", "log", "axes", "frame.plot", "ann",
  "asp", "panel.first", "panel.last", "adj", "bty", "cex.axis", "cex.lab",
  "cex.main", "cex.sub", "col.axis", "col.lab", "col.main", "col.sub", "family",
  "fg", "font", "font.axis", "font.lab", "font.main", "font.sub", "lab", "las",
  "lend", "ljoin", "lmitre", "mgp", "tck", "tcl", "xaxs", "xaxt", "xpd", "yaxs", "yaxt")

# The arguments that style the drawn values rather than the panel.
style_argument_names <- c("type", "pch", "cex", "col", "bg", "lty", "lwd")

graphics_arguments <- function(...) {
  given <- names(as.list(substitute(list(...))))[-1L]
  if (is.null(given)) given <- character(...length())
  unknown <- !nzchar(given) | !given %in% graphics_argument_names
  if (any(unknown)) {
    # Only the offending arguments are named in the message; they are
    # passed on as expressions, unevaluated.
    offending <- as.list(substitute(list(...)))[-1L][unknown]
    do.call(refuse_arguments,
            c(offending, list(.fun = "plot()", .known = c("x", "which"),
                              .more = paste(", and graphics arguments such as main, xlab,",
                                            "ylim, log, type or pch"))))
  }
  list(...)
}

# Defaults, replaced by what the user gave.
with_defaults <- function(defaults, given) {
  c(given, defaults[setdiff(names(defaults), names(given))])
}

# Where the penalty values are drawn. The log scale needs positive values;
# a zero penalty is drawn at the left edge of the others.
lambda_positions <- function(lambda) {
  positive <- lambda[lambda > 0]
  if (length(positive) == 0L) return(lambda)
  pmax(lambda, min(positive) / 2)
}

default_log <- function(lambda) {
  if (any(lambda > 0)) "x" else ""
}

lambda_label <- function(log) {
  if (grepl("x", log, fixed = TRUE)) "lambda (log scale)" else "lambda"
}

plot_path <- function(x, args) {
  old <- par(mfrow = c(3, 1), mar = c(2.5, 4.5, 1, 1), oma = c(2, 0, 2, 0))
  on.exit(par(old))
  at <- lambda_positions(x$lambda)
  style <- with_defaults(list(type = "b", pch = 19, cex = 0.7),
                         args[intersect(names(args), style_argument_names)])
  frame <- with_defaults(list(log = default_log(x$lambda)),
                         args[setdiff(names(args),
                                      c(style_argument_names, "main", "xlab", "ylab"))])
  panels <- list(objective = x$objective, "rank of Z" = x$rank, iterations = x$nb_iter)
  ylab <- if (is.null(args$ylab)) names(panels) else rep_len(args$ylab, length(panels))
  for (k in seq_along(panels)) {
    plot_panel(at, panels[[k]], ylab[[k]], frame, style)
    if (k == 3L && any(!x$converged)) {
      points(at[!x$converged], x$nb_iter[!x$converged], col = "red", pch = 4, cex = 1.5)
    }
  }
  xlab <- if ("xlab" %in% names(args)) args$xlab else lambda_label(frame$log)
  main <- if ("main" %in% names(args)) args$main else "Path of penalty values"
  mtext(xlab, side = 1, outer = TRUE, line = 0.5)
  mtext(main, side = 3, outer = TRUE, line = 0.5, font = 2)
}

# One quantity along the path. An objective that overflowed is not finite;
# such points are left out, and a panel without any says so.
plot_panel <- function(at, values, ylab, frame, style) {
  # On a log scale a rank or objective of zero has no place.
  finite <- is.finite(values) & (!grepl("y", frame$log %||% "", fixed = TRUE) | values > 0)
  frame$xlab <- ""
  frame$ylab <- ylab
  if (any(finite)) {
    do.call(plot, c(list(at[finite], values[finite], type = "n"), frame))
    do.call(points, c(list(at[finite], values[finite]), style))
  } else {
    frame$log <- gsub("y", "", frame$log, fixed = TRUE)
    frame$ylim <- NULL
    do.call(plot, c(list(range(at), c(0, 1), type = "n", yaxt = "n"), frame))
    middle <- if (grepl("x", frame$log, fixed = TRUE)) sqrt(prod(range(at))) else mean(range(at))
    text(middle, 0.5, "no finite values")
  }
}

plot_one_value <- function(x, args) {
  rank <- x$rank
  frame <- with_defaults(
    list(xlim = c(0.5, 1.5), ylim = c(0, max(1, rank, na.rm = TRUE)), xaxt = "n",
         xlab = sprintf("lambda = %s", format(signif(x$lambda, 3))), ylab = "rank of Z",
         main = "Fit at one penalty value",
         sub = sprintf("objective %s, %d iterations%s", format(signif(x$objective, 4)),
                       x$nb_iter, if (x$converged) "" else " (not converged)")),
    args[setdiff(names(args), style_argument_names)])
  style <- with_defaults(list(type = "h", lwd = 25, lend = 1, col = "grey50"),
                         args[intersect(names(args), style_argument_names)])
  do.call(plot, c(list(1, 0, type = "n"), frame))
  if (is.finite(rank)) {
    do.call(points, c(list(1, rank), style))
  } else {
    text(1, mean(frame$ylim), "no finite rank")
  }
}

plot_cv <- function(x, args) {
  at <- lambda_positions(x$cv$lambda)
  mae <- x$cv$mae
  upper <- mae + x$cv$mae_se
  lower <- mae - x$cv$mae_se
  log <- if ("log" %in% names(args)) args$log else default_log(x$cv$lambda)
  # On a log scale the bars may reach below zero; the limits keep to the
  # values that can be drawn.
  shown <- c(lower, upper, mae)
  shown <- shown[is.finite(shown) & (!grepl("y", log, fixed = TRUE) | shown > 0)]
  frame <- with_defaults(
    list(ylim = if (length(shown) > 0L) range(shown), log = log, xlab = lambda_label(log),
         ylab = "mean absolute error (hidden cells)",
         main = paste("Cross-validation on", folds_fitted_label(x))),
    args[setdiff(names(args), style_argument_names)])
  style <- with_defaults(list(type = "b", pch = 19, col = "firebrick"),
                         args[intersect(names(args), style_argument_names)])
  do.call(plot, c(list(at, mae, type = "n"), frame))
  # A zero-length bar (folds that scored alike) has no direction to draw.
  bars <- is.finite(lower) & is.finite(upper) & upper > lower
  if (grepl("y", log, fixed = TRUE)) bars <- bars & lower > 0
  if (any(bars)) {
    arrows(at[bars], lower[bars], at[bars], upper[bars], angle = 90, code = 3,
           length = 0.03, col = "grey50")
  }
  do.call(points, c(list(at, mae), style))
  chosen <- lambda_positions(c(x$lambda_min, x$lambda_1se, x$cv$lambda))[1:2]
  abline(v = chosen, lty = c(2, 3))
  # A fit that refitted some positions of the curve only names their ranks.
  rank <- x$rank[match(x$cv$lambda, x$lambda)]
  axis(3, at = at, labels = ifelse(is.na(rank), "", rank), tick = FALSE, line = -0.8,
       cex.axis = 0.7)
  legend("topleft", legend = c("lambda_min", "lambda_1se", "top: rank of Z"),
         lty = c(2, 3, 0), bty = "n", cex = 0.8)
}

# The folds' calibration at the chosen penalty value: predicted probability
# against observed frequency, with the diagonal.
plot_calibration <- function(x, args) {
  table <- x$calibration[[match(x$lambda_chosen, x$cv$lambda)]]
  table <- table[table$count > 0, ]
  style <- with_defaults(list(pch = 19), args[intersect(names(args), style_argument_names)])
  frame <- with_defaults(list(xlim = c(0, 1), ylim = c(0, 1),
                              xlab = "predicted probability of a candidate",
                              ylab = "share of hidden answers taking it",
                              main = "Calibration of the folds' hidden answers"),
                         args[setdiff(names(args), style_argument_names)])
  do.call(plot, c(list(table$predicted, table$observed), frame, style))
  abline(0, 1, lty = 2)
}
