#' Quvera's imputation as a block method inside mice()
#'
#' Imputes a block of items within a [mice::mice()] run, so that the items
#' are imputed by [vorn_mi()]'s factor model with predictive mean matching
#' while mice's own methods impute the other columns (a nominal covariate
#' by `"polyreg"`, say). Name the items as one block and give the block the
#' method `"vorn"`; Quvera must be attached (`library(Quvera)`) for mice to
#' find it. In each iteration and imputation of mice's chains the block is
#' drawn once from the factor model of the block's items and their
#' predictors (the columns its row of the predictor matrix names), with
#' those predictors as mice's chains currently complete them.
#'
#' Every column of the block must be one that [vorn_mi()] imputes: a rating
#' item, an ordered or two-level factor, a continuous column or a column
#' of categories.
#'
#' @param data,type,format As mice passes them to a block method: the data
#'   with the block's missing cells unset, the block's row of the predictor
#'   matrix, and the form of the result, which must be `"imputes"`.
#' @param donors,nfactors As for [vorn_mi()].
#' @param ... Further arguments that mice passes; not used.
#' @return A list of the imputed answers of each column of the block that
#'   has missing answers, at those cells.
#' @seealso [vorn_mi()], which imputes every column it models at once and is
#'   the faster way when no other method is needed.
#' @examples
#' \donttest{
#' if (requireNamespace("mice", quietly = TRUE)) {
#'   set.seed(1)
#'   x <- bfi25[1:300, 1:10]
#'   x$group <- factor(sample(c("a", "b", "c"), 300, replace = TRUE))
#'   x$group[sample(300, 20)] <- NA
#'   blocks <- mice::make.blocks(list(items = names(x)[1:10], group = "group"))
#'   imp <- mice::mice(x, blocks = blocks, method = c(items = "vorn", group = "polyreg"),
#'                     m = 2, maxit = 2, printFlag = FALSE)
#'   summary(mice::pool(with(imp, lm(A1 ~ group))))
#' }
#' }
#' @export
mice.impute.vorn <- function(data, type = NULL, format = "imputes", donors = 10, # nolint
                             nfactors = NULL, ...) {
  if (!identical(format, "imputes")) {
    stop(sprintf("mice.impute.vorn() gives its imputations as \"imputes\", not as \"%s\"",
                 format), call. = FALSE)
  }
  donors <- check_count(donors, "donors", 1)
  if (!is.null(nfactors)) nfactors <- check_count(nfactors, "nfactors", 0)
  data <- as.data.frame(data)
  missing <- is.na(data)
  block <- names(data)[colSums(missing) > 0L]
  if (length(block) == 0L) return(list())
  predictors <- if (is.null(type)) names(data) else names(type)[type != 0]
  used <- names(data)[names(data) %in% c(block, predictors)]
  # The data notes of every iteration would repeat themselves; the
  # warnings stay.
  setup <- suppressMessages(mi_setup(data[used], NULL))
  left <- setdiff(block, used[imputed_positions(setup)])
  if (length(left) > 0L) {
    stop(sprintf(paste("the block imputed by \"vorn\" holds columns that Quvera does not",
                       "impute: %s; give them another of mice's methods in a block of",
                       "their own"), paste(left, collapse = ", ")), call. = FALSE)
  }
  completed <- impute_draws(setup, 1L, donors, nfactors, function() NULL)$completed[[1]]
  completed <- as.data.frame(completed)
  stats::setNames(lapply(block, function(j) completed[[j]][missing[, j]]), block)
}
