test_that("print and summary describe the fit and the cross-validation", {
  set.seed(5)
  cv <- vorn_cv(small_ratings(40, 1:5), lambda = c(0.5, 0.2, 0.05), nfolds = 2,
                control = quiet_control())
  shown <- capture.output(print(cv))
  expect_match(shown[1], "Quvera fit of a 40 x 5 matrix, 5 missing answers in 5 modelled columns")
  expect_true(any(grepl("lambda_min", shown)))
  s <- summary(cv)
  expect_named(s$path, c("lambda", "rank", "objective", "nb_iter", "converged",
                         "mae", "mae_se", "exact", "exact_se"))
  expect_identical(nrow(s$path), 3L)
  expect_output(print(s), "Path:")
})

test_that("plot draws the path and the curve, and refuses a curve that is not there", {
  fit <- vorn(small_ratings(30, 1:4), lambda = c(0.5, 0.1), control = quiet_control())
  set.seed(2)
  cv <- vorn_cv(small_ratings(30, 1:4), lambda = c(0.5, 0.1, 0.02), nfolds = 2,
                control = quiet_control())
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  expect_identical(plot(cv), cv)
  expect_identical(plot(cv, which = "path"), cv)
  expect_error(plot(fit, which = "cv"), "no cross-validation curve; use vorn_cv\\(\\)")
  expect_error(plot(fit, which = "curve"), "`which` must be \"path\", \"cv\" or \"calibration\"")
  # An objective that overflowed (data near the largest double) is not drawn.
  overflowed <- fit
  overflowed$objective[] <- NaN
  expect_silent(plot(overflowed))
  overflowed$objective[1] <- 2
  expect_silent(plot(overflowed))
})
