# vorn_mi()'s imputations as mice's "mids", marked as ours: its metadata say
# what was done, mice's tools for analyses (with(), pool(), complete())
# work on it, and those that would need mice's own chains (continuing the
# imputations, the convergence plot) refuse or are replaced.

# The completed data sets as a "mids" of class c("vorn_mids", "mids"): the
# data with .imp = 0 and each completion with its number, stacked. Each
# imputed column's method is "vorn_mi", and its predictors are the modelled
# columns. `factors` says how the factor model was chosen (NULL when nothing
# was imputed). The data are kept as given, and the imputed answers only in
# mice's `imp`, so that complete() returns the completions with the data's
# class and attributes, and every tool sees the same answers.
#
# mice() with no iteration and nothing to impute lays out the object, and
# the imputations go straight into it: mice's as.mids() would stack the
# data m + 1 times and set up imputation models of every column, which on a
# million-row questionnaire costs more memory and time than the
# imputations.
as_mids <- function(completed, data, setup, factors) {
  base <- plain_columns(as.data.frame(data))
  m <- length(completed)
  where <- is.na(base)
  p <- ncol(base)
  # mice() wants a predictor; one keeps its set-up from testing every pair
  # of columns. The object's own predictors are set below.
  predictors <- matrix(0, p, p, dimnames = list(names(base), names(base)))
  if (p > 1L) predictors[1L, 2L] <- 1
  out <- mice::mice(base, m = m, where = where, maxit = 0, method = rep("", p),
                    predictorMatrix = predictors, remove.collinear = FALSE,
                    remove.constant = FALSE, allow.na = TRUE, printFlag = FALSE)
  imputed <- intersect(imputed_positions(setup), which(colSums(where) > 0L))
  # mice's plots show the columns with missing values, whose imputations
  # would be missing too for a column left as it is.
  out$nmis[setdiff(seq_len(p), imputed)] <- 0L
  # Every column's cells in `where`, as as.mids() takes them: the columns
  # left as they are keep their missing values, in their own type.
  laid_out <- which(!vapply(out$imp, is.null, logical(1)))
  for (k in seq_len(m)) {
    filled <- plain_columns(as.data.frame(completed[[k]]))
    for (j in laid_out) out$imp[[j]][[k]] <- filled[[j]][where[, j]]
  }
  out$method[] <- ""
  out$method[imputed] <- "vorn_mi"
  out$predictorMatrix[] <- 0
  out$predictorMatrix[imputed, imputed_positions(setup)] <- 1
  diag(out$predictorMatrix) <- 0
  out$formulas <- mice::make.formulas(base, out$blocks, out$predictorMatrix)
  out$call <- sys.call(-1L)
  out$vorn <- list(method = factors$method, nfactors = factors$nfactors,
                   chosen_by = factors$chosen_by,
                   criterion = factors$criterion, fit = setup$fit, data = data,
                   imputed_columns = imputed, modelled = setup$modelled,
                   values = setup$values, continuous = setup$continuous)
  class(out) <- c("vorn_mids", class(out))
  out
}

#' Completed data sets of vorn_mi()'s imputations
#'
#' `complete(imp, k)` returns the `k`-th completed data set with the class
#' and column attributes of the data frame given to [vorn_mi()]: a tibble
#' stays a tibble, labelled columns keep their labels and formats, factors
#' their levels. A matrix comes back as a data frame, which `with()` needs.
#' Every other form (`"long"`, `"all"`, `include = TRUE`, ...) is
#' mice's own `complete()` for a `"mids"` object.
#'
#' @param object The imputations, from [vorn_mi()].
#' @param action The number of a completed data set, or one of mice's forms.
#' @param ... Further arguments of mice's `complete()`.
#' @return A completed data set, or what mice's `complete()` returns.
#' @seealso [vorn_mi()]
#' @export
complete.vorn_mids <- function(object, action = 1L, ...) { # nolint: object_name_linter.
  extra <- list(...)
  own <- is_single_number(action) && action == round(action) && action >= 1 &&
    action <= object$m && (length(extra) == 0L || identical(extra, list(include = FALSE))) &&
    is.data.frame(object$vorn$data)
  if (!own) return(complete_in("mice", as_plain_mids(object), action, ...))
  out <- object$vorn$data
  load_label_methods(out)
  # The imputed answers come from mice's store, `imp`, so that what a user
  # changed there reaches every completion.
  for (j in object$vorn$imputed_columns) {
    out[[j]][object$where[, j]] <- object$imp[[j]][[action]]
  }
  out
}

# The method in the form of mice's and tidyr's generic, whose first argument
# is `data`.
complete_mids_as_data <- function(data, action = 1L, ...) {
  complete.vorn_mids(data, action, ...)
}

# The imputations as a plain "mids", for mice's own functions.
as_plain_mids <- function(x) {
  x$vorn <- NULL
  class(x) <- setdiff(class(x), "vorn_mids")
  x
}

#' @export
print.vorn_mids <- function(x, ...) {
  info <- x$vorn
  if (!is.null(info$nfactors)) {
    tried <- range(info$criterion$nfactors)
    cat(sprintf("Imputations by vorn_mi(): %d, from %s with %d factor%s (%s)\n",
                x$m, if (identical(info$method, "latent")) "the ordinal latent model" else
                  "a factor model", info$nfactors, if (info$nfactors == 1L) "" else "s",
                if (identical(info$chosen_by, "BIC")) {
                  sprintf("%s the least BIC of %d to %d factors",
                          beyond_words(info$nfactors -
                                         info$criterion$nfactors[which.min(info$criterion$bic)]),
                          tried[1], tried[2])
                } else {
                  "as `nfactors` asked"
                }))
  } else {
    cat(sprintf("Imputations by vorn_mi(): %d; nothing was missing\n", x$m))
  }
  print(as_plain_mids(x), ...)
  invisible(x)
}

# How a count of factors stands to the count of least BIC, in words.
beyond_words <- function(more) {
  if (more == 0L) return("the count of")
  sprintf("%s more than", c("one", "two", "three")[more] %|NA|% as.character(more))
}

#' Observed and imputed answers side by side
#'
#' For each imputed column (or those named in `columns`), the distribution of
#' its observed answers beside that of its imputed answers over all
#' imputations: bars of the shares of each answer for items, densities for
#' continuous columns. Imputations that follow the data's structure have
#' imputed distributions near the observed ones, shifted where the answers
#' are missing at random given other answers.
#'
#' mice's trace plot of its chains has nothing to show here: vorn_mi() draws
#' each imputation at once, not by iterating chains.
#'
#' @param x The imputations, from [vorn_mi()].
#' @param columns Names or positions of the columns to show; `NULL` shows
#'   every imputed column, 16 to a page (an interactive device asks before
#'   each new page). The answers of labelled columns are named by their
#'   value labels.
#' @param ... Not used; an unknown argument is an error.
#' @return `x`, invisibly.
#' @export
plot.vorn_mids <- function(x, columns = NULL, ...) {
  refuse_arguments(..., .fun = "plot()", .known = c("x", "columns"))
  data <- as.data.frame(x$vorn$data)
  imputed <- x$vorn$imputed_columns
  shown <- if (is.null(columns)) imputed else column_positions(columns, data, "columns")
  if (length(shown) == 0L) {
    message("nothing was imputed: there is no imputed answer to show")
    return(invisible(x))
  }
  pages <- split(shown, ceiling(seq_along(shown) / 16))
  if (length(pages) > 1L && grDevices::dev.interactive()) {
    asked <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(asked), add = TRUE)
  }
  completed <- lapply(seq_len(x$m), function(k) as.data.frame(complete(x, k)))
  for (page in pages) {
    # Value labels stand under their bars.
    named <- any(lengths(lapply(data[page], answer_labels)) > 0L)
    old <- graphics::par(mfrow = grid_shape(length(page)), mgp = c(1.5, 0.5, 0),
                         mar = c(if (named) 6 else 2.5, 2.5, 2, 0.5))
    on.exit(graphics::par(old), add = TRUE)
    for (j in page) compare_imputed(data[[j]], completed, j, names(data)[j])
    graphics::legend("topright", c("observed", "imputed"), fill = c("grey60", "firebrick"),
                     bty = "n", cex = 0.8)
  }
  invisible(x)
}

grid_shape <- function(count) {
  cols <- ceiling(sqrt(count))
  c(ceiling(count / cols), cols)
}

compare_distributions <- function(observed, imputed, title, labels = NULL) {
  answers <- sort(unique(c(observed, imputed)))
  if (length(answers) <= max_scale_points) {
    shares <- rbind(table(factor(observed, answers)) / max(length(observed), 1),
                    table(factor(imputed, answers)) / max(length(imputed), 1))
    graphics::barplot(shares, beside = TRUE, col = c("grey60", "firebrick"), main = title,
                      names.arg = answer_names(answers, labels), cex.main = 0.9,
                      las = if (length(labels) > 0L) 2 else 1, cex.names = 0.8)
    return(invisible())
  }
  o <- stats::density(observed)
  i <- if (length(imputed) > 1L) stats::density(imputed)
  graphics::plot(o, main = title, xlab = "", ylim = range(o$y, i$y), cex.main = 0.9)
  if (!is.null(i)) graphics::lines(i, col = "firebrick")
}

#' mice's method name for vorn_mi()'s imputations
#'
#' The imputed columns of [vorn_mi()]'s result name `"vorn_mi"` as their
#' method. mice cannot continue them (`mice.mids()`, `mice(..., maxit)` on
#' the result): they are not the last state of mice's chains, and mice would
#' replace them with its own. This is what mice calls for that method; it
#' stops with a message saying what to do instead.
#'
#' @param y,ry,x,... As mice passes them.
#' @return Nothing: it always stops.
#' @keywords internal
#' @export
mice.impute.vorn_mi <- function(y, ry, x, ...) { # nolint: object_name_linter.
  stop(paste("these imputations come from vorn_mi(), and mice cannot continue them:",
             "it would replace them with its own; for more imputations call vorn_mi()",
             "again with a larger `m`"), call. = FALSE)
}
