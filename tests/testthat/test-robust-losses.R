# The truncated and pseudo-Huber losses and their constant.

problem <- rating_problem()
n_observed <- nrow(problem$idx_observed)

test_that("truncation at or above every residual, at Inf or at NaN is the absolute loss", {
  absolute <- native_fit(problem, loss = "absolute", max_iter = 8L)
  for (c in c(4, 10, Inf, NaN)) {
    expect_identical(native_fit(problem, loss = "truncated", loss_const = c, max_iter = 8L),
                     absolute, label = paste("c =", c))
  }
})

test_that("truncation at zero or below ignores the data", {
  other_data <- problem
  other_data$x[] <- rev(problem$x)
  at_zero <- native_fit(problem, loss = "truncated", loss_const = 0, max_iter = 5L)
  expect_identical(native_fit(other_data, loss = "truncated", loss_const = 0, max_iter = 5L),
                   at_zero)
  # Below zero every loss is the constant itself: same choices, shifted objective.
  one_step <- function(c) native_fit(problem, loss = "truncated", loss_const = c,
                                     rank_max = 0, max_iter = 1L)
  negative <- one_step(-0.5)
  expect_identical(negative$L, one_step(0)$L)
  expect_equal(negative$objective - one_step(0)$objective, -0.5 * n_observed,
               tolerance = 1e-12)
})

test_that("the pseudo-Huber loss ignores the sign of its constant", {
  expect_identical(native_fit(problem, loss = "pseudo_huber", loss_const = -0.8, max_iter = 6L),
                   native_fit(problem, loss = "pseudo_huber", loss_const = 0.8, max_iter = 6L))
})

test_that("losses that are NaN leave candidate 0 and a NaN objective to the cap", {
  observed <- problem$idx_observed + 1
  zero_scale <- native_fit(problem, loss = "pseudo_huber", loss_const = 0, max_iter = 9L)
  expect_identical(zero_scale$L[observed], problem$values[1, observed[, 2]])
  expect_true(is.nan(zero_scale$objective))
  expect_false(zero_scale$converged)
  expect_identical(zero_scale$nb_iter, 9L)

  missing_data <- problem
  missing_data$x[observed[1, , drop = FALSE]] <- NA
  for (loss in c("absolute", "truncated", "pseudo_huber")) {
    fit <- native_fit(missing_data, loss = loss, loss_const = 1, max_iter = 7L)
    expect_identical(fit$L[observed[1, , drop = FALSE]], problem$values[1, observed[1, 2]])
    expect_true(is.na(fit$objective), label = loss)
    expect_identical(fit$nb_iter, 7L)
  }
})
