test_that("the default path runs from 1 down to lambda_min_ratio", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, control = quiet_control(nlambda = 4, lambda_min_ratio = 0.01))
  expect_equal(fit$lambda, 10^c(0, -2 / 3, -4 / 3, -2))
  expect_length(fit$index, 4)
  single <- vorn(x, control = quiet_control(nlambda = 1))
  expect_identical(single$lambda, 1)
})

test_that("the default path leaves out the grid's values between 0.45 and 1", {
  grid <- exp(seq(0, log(0.02), length.out = 14))
  expect_identical(Quvera:::default_lambda(vorn_control()), grid[c(1, 4:14)])
  # A grid that ends above 0.45 stays whole.
  expect_equal(Quvera:::default_lambda(vorn_control(nlambda = 3, lambda_min_ratio = 0.5)),
               c(1, sqrt(0.5), 0.5))
})

test_that("given penalty values are fitted from the largest down", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, lambda = c(0.1, 1, 0.3, 0.3), control = quiet_control())
  expect_identical(fit$lambda, c(1, 0.3, 0.1))
})

test_that("the rank grows along the path and finds the factors of simulated data", {
  set.seed(3)
  n <- 300
  signal <- matrix(rnorm(n * 3), n) %*% matrix(rnorm(3 * 20), 3)
  x <- matrix(findInterval(signal + rnorm(n * 20, sd = 0.7), c(-1.5, -0.5, 0.5, 1.5)) + 1, n)
  x[sample(length(x), 0.2 * length(x))] <- NA
  fit <- vorn(x, control = quiet_control(nlambda = 8))
  expect_false(is.unsorted(fit$rank))
  expect_lte(fit$rank[1], 1)
  expect_identical(fit$rank[length(fit$rank)], 3L)
  expect_identical(vapply(fit$V, ncol, 1L), fit$rank)
})

test_that("progress shows the penalty value only when asked for", {
  x <- small_ratings(30, 1:4)
  expect_message(vorn(x, lambda = c(0.5, 0.1), control = vorn_control(progress = TRUE)),
                 "lambda 2/2 \\(0.1\\)")
  expect_silent(vorn(x, lambda = c(0.5, 0.1), control = vorn_control(progress = FALSE)))
})

test_that("singular values from the Gram matrix agree with svd() on tall, wide and overflowing matrices", {
  set.seed(4)
  tall <- matrix(sample(1:5, 600, TRUE), 120, 5)
  cases <- list(tall = tall, wide = t(tall), huge = tall * 1e160, rank_one = outer(1:30, 1:4))
  for (name in names(cases)) {
    expected <- svd(cases[[name]], nu = 0L, nv = 0L)$d
    got <- Quvera:::singular_values(cases[[name]])
    expect_equal(got[1], expected[1], tolerance = 1e-12, info = name)
    # Squaring costs the small values absolute, not relative, precision.
    expect_lt(max(abs(got - expected)), 1e-6 * expected[1])
  }
  expect_length(Quvera:::singular_values(matrix(0, 0, 3)), 0L)
})
