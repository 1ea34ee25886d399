test_that("the default path runs from 1 down to lambda_min_ratio", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, control = quiet_control(nlambda = 4, lambda_min_ratio = 0.01))
  expect_equal(fit$lambda, 10^c(0, -2 / 3, -4 / 3, -2))
  expect_length(fit$L, 4)
  single <- vorn(x, control = quiet_control(nlambda = 1))
  expect_identical(single$lambda, 1)
})

test_that("given penalty values are fitted from the largest down", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, lambda = c(0.1, 1, 0.3, 0.3), control = quiet_control())
  expect_identical(fit$lambda, c(1, 0.3, 0.1))
})

test_that("lambda = 1 keeps only the rank the rating levels need, and small values let rank in", {
  fit <- vorn(bfi25, lambda = c(1, 0.02), control = quiet_control())
  expect_lte(fit$rank[1], 1)
  expect_gt(fit$rank[2], 10)
})

test_that("a low-rank estimate that overflowed has no rank instead of failing the fit", {
  expect_identical(matrix_rank(matrix(c(1, -Inf, 0, 1), 2), 1e-4), NA_integer_)
  expect_identical(matrix_rank(matrix(c(1, 2, 2, 4), 2), 1e-4), 1L)
})

test_that("the progress bar shows only when asked for", {
  x <- small_ratings(30, 1:4)
  shown <- capture.output(vorn(x, lambda = c(0.5, 0.1), control = vorn_control(progress = TRUE)))
  expect_match(paste(shown, collapse = ""), "100%")
  expect_silent(vorn(x, lambda = c(0.5, 0.1), control = vorn_control(progress = FALSE)))
})
