test_that("cross-validation is reproducible and reports consistent choices", {
  x <- small_ratings(60, 1:8)
  run <- function() {
    set.seed(11)
    vorn_cv(x, nfolds = 3, lambda = c(1, 0.4, 0.2, 0.1, 0.03), control = quiet_control())
  }
  cv <- run()
  expect_identical(run()$cv, cv$cv)
  expect_s3_class(cv, c("vorn_cv", "vorn"))
  expect_named(cv$cv, c("lambda", "mae", "mae_se", "exact", "exact_se"))
  best <- which.min(cv$cv$mae)
  expect_identical(cv$lambda_min, cv$lambda[best])
  expect_identical(cv$lambda_chosen, cv$lambda_min)
  expect_gte(cv$lambda_1se, cv$lambda_min)
  within <- cv$cv$mae <= cv$cv$mae[best] + cv$cv$mae_se[best]
  expect_identical(cv$lambda_1se, max(cv$lambda[within]))
  expect_true(all(cv$cv$exact >= 0 & cv$cv$exact <= 1))
})

test_that("the refit on all cells is the path vorn() fits", {
  x <- small_ratings(50, 1:6)
  set.seed(3)
  cv <- vorn_cv(x, lambda = c(0.5, 0.1), loss = "absolute", nfolds = 2,
                control = quiet_control())
  fit <- vorn(x, lambda = c(0.5, 0.1), loss = "absolute", control = quiet_control())
  expect_identical(cv$index, fit$index)
  expect_identical(complete(cv), complete(fit, lambda = cv$lambda_min))
})

test_that("the folds run to their own tolerance and the refit to conv_tol", {
  x <- small_ratings(60, 1:6)
  lambda <- c(0.5, 0.2, 0.1)
  fit_cv <- function(tol) {
    set.seed(5)
    vorn_cv(x, lambda = lambda, nfolds = 3, control = quiet_control(cv_conv_tol = tol))
  }
  loose <- fit_cv(0.3)
  expect_false(identical(loose$cv$mae, fit_cv(1e-3)$cv$mae))
  fit <- vorn(x, lambda = lambda, control = quiet_control())
  expect_identical(loose$index, fit$index)
  expect_identical(loose$objective, fit$objective)
})

test_that("arguments given as NULL in `...` take vorn()'s meaning of NULL", {
  x <- small_ratings(30, 1:4)
  fit <- function(...) {
    set.seed(4)
    vorn_cv(x, nfolds = 2, control = quiet_control(nlambda = 3), ...)
  }
  expect_identical(fit(values = NULL, lambda = NULL, loss_const = NULL)$cv, fit()$cv)
})

test_that("vorn_cv() checks its own arguments", {
  x <- small_ratings(20, 1:4)
  expect_error(vorn_cv(x, nfolds = 1), "`nfolds` must be a whole number of at least 2, not 1")
  expect_error(vorn_cv(x, 0.5), "arguments in `...` must be named and among values, lambda")
  expect_error(vorn_cv(x, lamda = 0.5), "must be named and among")
  expect_error(vorn_cv(x, lambda = 0.5, lambda = 0.1), "must be named and among .*, each given once")
  expect_error(vorn_cv(x, nfolds = 10), "at least 10 hidden cells per fold; `x` has \\d+ observed cells for 10 folds")
})
