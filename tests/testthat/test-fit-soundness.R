test_that("settings that used to overflow rho give sound, converged fits", {
  x <- small_ratings(60, 1:8)
  cases <- list("huge delta" = quiet_control(delta = 1e10),
                "binding rank cap" = quiet_control(rank_max = 2, max_iter = 2500))
  for (name in names(cases)) {
    fit <- vorn(x, lambda = c(0.5, 0.1), control = cases[[name]])
    expect_true(all(fit$converged), label = name)
    expect_true(all(fit$finite) && all(is.finite(fit$objective)), label = name)
    filled <- complete(fit, lambda = 0.1)[is.na(x)]
    # A run that lost its low-rank estimate fills every gap with the first candidate.
    expect_gt(length(unique(filled)), 1L, label = name)
  }
})

test_that("centring makes the fit follow a shift of a column and its candidates", {
  x <- small_ratings(60, 1:6)
  shifted <- x + rep(c(0, 10, -3, 0, 100, 0.5), each = nrow(x))
  a <- vorn(x, lambda = c(0.4, 0.1), control = quiet_control())
  b <- vorn(shifted, lambda = c(0.4, 0.1), control = quiet_control())
  expect_identical(a$index, b$index)
  expect_equal(fitted(b, lambda = 0.1) - shifted, fitted(a, lambda = 0.1) - x)
})

test_that("a scaled fit does not depend on the unit the answers are given in", {
  x <- small_ratings(60, 1:6)
  control <- quiet_control(scale = TRUE)
  a <- vorn(x, lambda = 0.2, loss_const = 0.5, control = control)
  b <- vorn(x * 7, lambda = 0.2, loss_const = 3.5, control = control)
  expect_identical(a$index, b$index)
  expect_equal(b$scale, 7 * a$scale)
})

test_that("user-made folds are used as given", {
  x <- small_ratings(60, 1:6)
  observed <- which(!is.na(x))
  folds <- rep_len(1:3, length(observed))
  by_vector <- vorn_cv(x, foldid = folds, lambda = c(0.5, 0.2), control = quiet_control())
  as_matrix <- x
  as_matrix[observed] <- folds
  by_matrix <- vorn_cv(x, foldid = as_matrix, lambda = c(0.5, 0.2), control = quiet_control())
  expect_identical(by_matrix$cv, by_vector$cv)
  expect_identical(by_vector$nfolds, 3L)
  expect_error(vorn_cv(x, foldid = rep(1, 5)), "`foldid` must be whole numbers, one per observed cell")
  expect_error(vorn_cv(x, foldid = c(rep(1, length(observed) - 3), 2, 2, 2)),
               "at least 10 hidden cells per fold")
})

test_that("a fold's path stops once its error has turned upward for good", {
  expect_false(error_turned_upward(c(1, 0.9, 0.91, 0.92)))
  expect_true(error_turned_upward(c(1, 0.9, 0.95, 0.96, 0.97)))
  expect_false(error_turned_upward(c(1, 0.9, 0.95, 0.89, 0.97)))
})
