test_that("values in each form become one candidate table", {
  x <- cbind(a = c(1, 3, 5, 1, NA, 3, 5), b = c(5, 3, 1, 1, 3, 5, 1), c = c(1, 3, 3, 1, NA, 3, 1))
  table_of <- function(values) vorn(x, values = values, lambda = 0.2,
                                    control = quiet_control())$values
  expect_equal(unname(table_of(NULL)), cbind(c(1, 3, 5), c(1, 3, 5), c(1, 3, 3)))
  expect_equal(unname(table_of(c(5, 1, 3, 3))), cbind(c(1, 3, 5), c(1, 3, 5), c(1, 3, 5)))
  expect_equal(unname(table_of(list(c(5, 3, 1), 6:1, c(3, 1)))),
               cbind(c(1, 3, 5, 5, 5, 5), 1:6, c(1, 3, 3, 3, 3, 3)))
  custom <- cbind(6:1, 1:6, c(2, 1, 3, 4, 5, 6))
  expect_equal(unname(table_of(custom)), custom)
  expect_identical(colnames(table_of(NULL)), colnames(x))
})

test_that("candidates further apart than the largest double still give a finite loss constant", {
  # The run itself overflows and stops at max_iter; only the constant matters here.
  x <- ifelse(small_ratings(20, 1:4) > 3, 1e308, -1e308)
  fit <- suppressWarnings(vorn(x, values = c(-1e308, 1e308), lambda = 0.2,
                               control = quiet_control(max_iter = 5L)))
  expect_true(is.finite(fit$loss_const))
})

test_that("padding a short candidate set cannot change the fit", {
  x <- small_ratings(40, 1:4)
  # Answers on the short sets' scales.
  x[, 2] <- ifelse(x[, 2] > 3, 4, 2)
  x[, 4] <- 2 * ceiling(x[, 4] / 2) - 1
  sets <- list(1:6, c(2, 4), 1:6, c(1, 3, 5))
  padded_last <- vorn(x, values = sets, lambda = c(0.5, 0.1), control = quiet_control())
  # The same sets, padded instead with copies of their first candidate.
  first_copies <- cbind(1:6, c(2, 4, 2, 2, 2, 2), 1:6, c(1, 3, 5, 1, 1, 1))
  padded_first <- vorn(x, values = first_copies, lambda = c(0.5, 0.1),
                       control = quiet_control())
  expect_identical(padded_last$objective, padded_first$objective)
  for (i in 1:2) {
    L <- fitted(padded_last, lambda = padded_last$lambda[i])
    expect_identical(L, fitted(padded_first, lambda = padded_first$lambda[i]))
    for (j in seq_along(sets)) expect_true(all(L[, j] %in% sets[[j]]))
  }
})
