# Faults the fuzz of random survey tables found, each on the smallest table
# that shows it.

test_that("predict() refuses text or logical answers where the fit saw numbers, without a warning", {
  x <- data.frame(q1 = c(1, 2, 3, 2, 1, 3, 2, 3), q2 = c(2, 2, 3, NA, 1, 3, 1, 3),
                  q3 = c(1, NA, 3, 2, 1, 3, 2, 2))
  fit <- vorn(x, lambda = 0.2, control = quiet_control(max_iter = 50))
  for (bad in list(as.character(x$q2), x$q2 > 1)) {
    new <- x
    new$q2 <- bad
    expect_no_warning(expect_error(predict(fit, new), "^`newdata` column q2 must be numeric"))
  }
  # A column with no answer at all, read as logical NAs, is fine.
  new <- x[1:2, ]
  new$q3 <- NA
  expect_false(anyNA(predict(fit, new)))
})

test_that("as.data.frame() checks row.names", {
  fit <- vorn(small_ratings(30, 1:4), lambda = c(0.5, 0.2), control = quiet_control(max_iter = 50))
  expect_error(as.data.frame(fit, 0.2), "^`row.names` must be NULL or 2 distinct names")
  expect_identical(row.names(as.data.frame(fit, c("a", "b"))), c("a", "b"))
})

test_that("data whose only modelled column is continuous are fitted, and vorn_cv() says why it cannot", {
  set.seed(3)
  x <- data.frame(q1 = rep(1:3, 8), score = round(rnorm(24, 100, 15), 1), id = 1001:1024)
  x$score[c(4, 9)] <- NA
  notes <- capture_messages(fit <- vorn(x, lambda = 0.2, exclude = "q1",
                                         control = quiet_control(max_iter = 50)))
  expect_match(notes, "^Modelled as items: none; as continuous columns: score", all = FALSE)
  filled <- complete(fit)
  expect_identical(filled[-2], x[-2])
  expect_identical(filled$score[-c(4, 9)], x$score[-c(4, 9)])
  expect_false(anyNA(filled$score))
  expect_error(suppressMessages(vorn_cv(x, exclude = "q1", nfolds = 2, control = quiet_control())),
               "^cross-validation hides answers of rating-scale items, and `x` has none")
})

test_that("vorn_mi() names its own argument `data` in the errors about the data", {
  skip_if_not_installed("mice")
  x <- small_ratings(30, 1:4)
  x[2, 3] <- Inf
  expect_error(vorn_mi(x, m = 2), "^`data` must hold finite values or NA")
  expect_error(vorn_mi(small_ratings(30, 1:4), m = 2, exclude = "nonexistent"),
               "^`exclude` names columns that are not in `data`: nonexistent")
})
