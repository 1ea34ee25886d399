test_that("residuals() are the data minus L on observed cells and NA elsewhere", {
  x <- small_ratings(40, 1:6)
  rownames(x) <- paste0("r", seq_len(nrow(x)))
  for (input in list(x, as.data.frame(x))) {
    fit <- vorn(input, lambda = c(0.4, 0.12), control = quiet_control())
    r <- residuals(fit, lambda = 0.12)
    expect_true(is.matrix(r) && is.double(r))
    expect_identical(dimnames(r), dimnames(x))
    expect_identical(is.na(r), is.na(x))
    expect_equal(r[!is.na(x)], (x - fitted_L(fit, 2))[!is.na(x)])
    expect_identical(nobs(fit), sum(!is.na(x)))
  }
  expect_error(residuals(fit), "none chosen; give `lambda`")
})

test_that("coef() is an error that points to what a fit does have", {
  fit <- vorn(small_ratings(30, 1:4), lambda = 0.2, control = quiet_control())
  expect_error(coef(fit), "has no coefficients; use fitted\\(\\) .* complete\\(\\)")
})

test_that("as.data.frame() gives the cross-validation curve, or the path without one", {
  x <- small_ratings(30, 1:4)
  set.seed(8)
  cv <- vorn_cv(x, lambda = c(0.5, 0.2, 0.05), nfolds = 2, control = quiet_control())
  curve <- as.data.frame(cv)
  expect_named(curve, c("lambda", "mae", "mae_se", "exact", "exact_se", "rank"))
  expect_identical(curve$lambda, cv$lambda)
  expect_identical(curve$mae, cv$cv$mae)
  expect_identical(curve$rank, cv$rank)
  fit <- vorn(x, lambda = c(0.5, 0.2), control = quiet_control())
  path <- as.data.frame(fit, row.names = c("a", "b"))
  expect_named(path, c("lambda", "rank", "objective", "nb_iter", "converged"))
  expect_identical(row.names(path), c("a", "b"))
  expect_identical(path$converged, fit$converged)
})
