#' Complete new respondents from a fitted model
#'
#' Fills in the missing answers of new rows without refitting. The fit's
#' low-rank estimate gives, for its penalty value, the covariance of the
#' items' standardised answers, `V diag(d^2 / n) V'` from its singular values
#' `d` and right singular vectors `V`; each new row's missing answers are
#' predicted from its observed ones by the conditional mean under that
#' covariance plus independent noise (estimated from the variance the
#' low-rank estimate leaves unexplained), then moved to the nearest
#' candidate of their column. A row with no observed answer gets each
#' column's mean. Observed answers are used and returned as they are, also
#' where they are not candidates of the fit. A fit of the latent model
#' predicts each missing answer at its blended predictive median given the
#' row's answers, and a fit of [vorn_cv()] on yes/no items (see `mix` there)
#' at its chosen penalty value at the median of the same mixture as its
#' completion, with these predictions of the discrete iteration.
#'
#' The prediction does not reproduce a refit exactly: a refit would also let
#' the new rows shape the low-rank estimate. Use it for respondents who
#' arrive after the fit, or to complete many small batches quickly.
#'
#' @param object A fit from [vorn()] or [vorn_cv()].
#' @param newdata New rows with the columns of the data the fit saw (matched
#'   by name when both have column names), `NA` for the answers to fill in;
#'   a matrix or data frame as for [vorn()]. A numeric column of the fit
#'   needs numbers, and a factor column a factor with the levels the fit saw,
#'   in the same order. An observed answer that the fit's data did not hold
#'   (a level nobody chose, a number missing from candidates read off the
#'   data) is an answer like any other. One outside the range of its item's
#'   candidates (7 on an item of candidates 1 to 6) is used as well, with a
#'   warning that names it.
#' @param lambda One of the fitted penalty values, `"lambda_min"` or
#'   `"lambda_1se"`; `NULL` takes the fit's chosen value.
#' @param ... Not used; an unknown argument is an error.
#' @return `newdata` with its missing answers filled in, of the same class
#'   and shape.
#' @seealso [complete()] for the rows the model was fitted on.
#' @examples
#' set.seed(1)
#' x <- as.matrix(bfi25[1:400, ])
#' fit <- vorn(x[1:300, ], lambda = 0.2)
#' new <- x[301:400, ]
#' filled <- predict(fit, new)
#' sum(is.na(filled))
#' @importFrom stats predict
#' @export
predict.vorn <- function(object, newdata, lambda = NULL, ...) {
  refuse_arguments(..., .fun = "predict()", .known = c("object", "newdata", "lambda"))
  if (missing(newdata) || is.null(newdata)) return(complete(object, lambda = lambda))
  i <- lambda_index(object, lambda)
  mat <- model_frame(object, newdata, newdata = TRUE)
  y <- standardise(mat, object$center, object$scale)
  filled <- predicted_candidates(object, fit_model(object)$predict(object, i, y))
  rebuild_columns(filled, newdata, attr(mat, "positions"), object$values, cells = is.na(mat),
                  continuous = is_continuous(object))
}

# The standardised predictions `z` of the fit's columns at their nearest
# candidates, on the data's scale; continuous columns as they are. The
# candidates are read off the data-scale table, so they come back exactly.
predicted_candidates <- function(object, z) {
  continuous <- is_continuous(object)
  table <- standardise(object$values, object$center, object$scale)
  nearest_candidates(unstandardise(nearest_candidates(z, table, continuous),
                                   object$center, object$scale),
                     object$values, continuous)
}

# E[z_M | y_O] for each row under z ~ N(0, S), S = V diag(d^2 / n) V', with
# noise of variance s2 on the observed cells. Rows sharing a pattern of
# missing cells share one solve.
conditional_mean <- function(y, V, d, n, s2) {
  z <- y
  z[is.na(z)] <- 0
  r <- ncol(V)
  if (r == 0L) return(z)
  B <- factor_loadings(V, d, n)   # S = B B'
  missing <- is.na(y)
  patterns <- apply(missing, 1, function(m) paste(which(m), collapse = ","))
  for (rows in split(seq_len(nrow(y)), patterns)) {
    m <- missing[rows[1], ]
    if (!any(m)) next
    o <- !m
    if (!any(o)) next
    # S_MO (S_OO + s2 I)^-1 y_O, through the r x r system of the factors.
    Bo <- B[o, , drop = FALSE]
    coef <- solve(crossprod(Bo) + diag(s2, r), t(Bo) %*% t(y[rows, o, drop = FALSE]))
    z[rows, m] <- t(B[m, , drop = FALSE] %*% coef)
  }
  z
}
