test_that("runs stopped at max_iter give one warning naming the penalty values", {
  x <- small_ratings(40, 1:5)
  control <- quiet_control(max_iter = 2)
  expect_warning(fit <- vorn(x, lambda = c(0.5, 0.1), control = control),
                 "did not converge within max_iter = 2 iterations for lambda = 0.5, 0.1; increase max_iter")
  expect_false(any(fit$converged))
  set.seed(1)
  warnings <- character(0)
  withCallingHandlers(vorn_cv(x, lambda = c(0.5, 0.1), nfolds = 2, control = control),
                      warning = function(w) {
                        warnings <<- c(warnings, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(warnings, 1)
  expect_match(warnings, "\\(cross-validation\\) did not converge")
  expect_silent(vorn(x, lambda = 0.5, control = quiet_control()))
})
