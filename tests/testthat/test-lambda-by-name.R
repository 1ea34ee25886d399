test_that("the names lambda_min and lambda_1se pick the cross-validated values", {
  set.seed(6)
  cv <- vorn_cv(small_ratings(40, 1:5), lambda = c(0.8, 0.3, 0.1, 0.03), nfolds = 2,
                control = quiet_control())
  for (name in c("lambda_min", "lambda_1se")) {
    value <- cv[[name]]
    expect_identical(complete(cv, lambda = name), complete(cv, lambda = value))
    expect_identical(fitted(cv, lambda = name), fitted(cv, lambda = value))
    expect_identical(residuals(cv, lambda = name), residuals(cv, lambda = value))
    expect_identical(vorn_complete(cv, name), complete(cv, lambda = value))
  }
  # Fitted values are still matched within a relative tolerance.
  expect_identical(complete(cv, lambda = 0.3 * (1 + 1e-12)), complete(cv, lambda = 0.3))
})

test_that("a name that is not a cross-validated value is an error saying what to give", {
  fit <- vorn(small_ratings(30, 1:4), lambda = c(0.5, 0.2), control = quiet_control())
  set.seed(6)
  cv <- vorn_cv(small_ratings(30, 1:4), lambda = c(0.5, 0.2), nfolds = 2,
                control = quiet_control())
  expect_error(complete(fit, lambda = "lambda_1se"),
               "`lambda` = \"lambda_1se\" needs a cross-validated fit")
  expect_error(fitted(fit, lambda = "lambda_min"), "needs a cross-validated fit")
  wrong <- list("lambda.1se", c("lambda_min", "lambda_1se"), NA_character_, "")
  for (value in wrong) {
    expect_error(complete(cv, lambda = value),
                 "`lambda` must be one number, \"lambda_min\" or \"lambda_1se\", not")
  }
})
