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
as.data.frame.vorn <- function(x, row.names = NULL, optional = FALSE, ...) {
  refuse_arguments(..., .fun = "as.data.frame()", .known = c("x", "row.names", "optional"))
  out <- if (is.null(x$cv)) {
    path_table(x)
  } else {
    data.frame(x$cv[c("lambda", "mae", "mae_se", "exact", "exact_se")],
               rank = x$rank[match(x$cv$lambda, x$lambda)])
  }
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}
