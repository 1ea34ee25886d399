test_that("every method of a fit names the arguments it does not take", {
  set.seed(4)
  cv <- vorn_cv(small_ratings(30, 1:4), lambda = c(0.5, 0.1), nfolds = 2,
                control = quiet_control())
  # Each call with its function name and the offending arguments as shown.
  cases <- list(
    list(quote(complete(cv, s = "lambda.1se")), "complete\\(\\)", "`s`"),
    list(quote(vorn_complete(cv, s = "lambda.1se")), "vorn_complete\\(\\)", "`s`"),
    list(quote(fitted(cv, type = "response")), "fitted\\(\\)", "`type`"),
    list(quote(complete(cv, 0.1, 3)), "complete\\(\\)", "`3` \\(unnamed\\)"),
    list(quote(print(cv, foo = 1)), "print\\(\\)", "`foo`"),
    list(quote(print(summary(cv), foo = 1)), "print\\(\\)", "`foo`"),
    list(quote(summary(cv, lambda = 0.1)), "summary\\(\\)", "`lambda`"),
    list(quote(residuals(cv, type = "pearson")), "residuals\\(\\)", "`type`"),
    list(quote(nobs(cv, use.fallback = TRUE)), "nobs\\(\\)", "`use.fallback`"),
    list(quote(as.data.frame(cv, stringsAsFactors = FALSE)), "as.data.frame\\(\\)",
         "`stringsAsFactors`"),
    list(quote(plot(cv, "cv", lambda = 0.1, 2)), "plot\\(\\)", "`lambda`, `2` \\(unnamed\\)"))
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0("^", case[[2]], " does not take the arguments? ",
                                         case[[3]], "; its"))
  }
})

test_that("an unknown argument is reported without being evaluated or taken for another", {
  fit <- vorn(small_ratings(30, 1:4), lambda = 0.2, control = quiet_control())
  expect_error(complete(fit, s = stop("evaluated")),
               paste("does not take the argument `s`; its arguments are `object`, `lambda`,",
                     "`type` and `summary`"))
  # Short names that begin like the checker's own arguments stay the user's.
  expect_error(complete(fit, f = 1, k = 2), "does not take the arguments `f`, `k`")
  expect_error(plot(fit, more = 1), "does not take the argument `more`")
})

test_that("a slip in the arguments that vorn_cv() and vorn_mi() pass on names the one meant", {
  x <- small_ratings(30, 1:4)
  cases <- list(
    list(quote(vorn_cv(x, nfold = 3)),
         "^vorn_cv\\(\\) does not take `nfold` \\(did you mean `nfolds`\\?\\)"),
    list(quote(vorn_cv(x, lamda = 0.5)),
         "`lamda` \\(did you mean `lambda`\\?\\): the arguments in `...`"),
    list(quote(vorn_cv(x, contnuous = "A1")), "`contnuous` \\(did you mean `continuous`\\?\\)"),
    list(quote(vorn_cv(x, fold_id = 1)), "`fold_id` \\(did you mean `foldid`\\?\\)"),
    list(quote(vorn_cv(x, 0.5)), "^vorn_cv\\(\\) does not take an unnamed argument: the"),
    list(quote(vorn_cv(x, zzz = 1)), "^vorn_cv\\(\\) does not take `zzz`: the"),
    list(quote(vorn_mi(as.data.frame(x), nfactor = 1)),
         "^vorn_mi\\(\\) does not take `nfactor` \\(did you mean `nfactors`\\?\\); its"))
  for (case in cases) {
    if (grepl("vorn_mi", case[[2]])) skip_if_not_installed("mice")
    expect_error(eval(case[[1]]), case[[2]])
  }
})
