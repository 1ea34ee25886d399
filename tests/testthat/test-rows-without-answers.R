test_that("rows with no observed answer are completed, and counted in a message", {
  x <- bfi25[1:60, 1:8]
  x[c(4, 9), ] <- NA
  # The id is not an answer: rows 4 and 9 still have nothing to model.
  x <- cbind(id = sprintf("p%02d", 1:60), x, stringsAsFactors = FALSE)
  # Rows are named by position, with their names beside: a respondent
  # number would read as a position.
  empty <- sprintf("2 rows of `x` have no observed answer \\(4 \\(\"%s\"\\), 9 \\(\"%s\"\\)\\)",
                   row.names(x)[4], row.names(x)[9])
  expect_message(fit <- vorn(x, lambda = c(0.4, 0.2), exclude = "id", control = quiet_control()),
                 empty)
  expect_identical(dim(fitted_L(fit, 2)), c(60L, 8L))
  filled <- complete(fit, lambda = 0.2)
  expect_identical(filled$id, x$id)
  observed <- !is.na(x[-1])
  expect_identical(as.matrix(filled[-1])[observed], as.matrix(x[-1])[observed])
  expect_false(anyNA(filled))
  for (j in 2:9) expect_true(all(filled[c(4, 9), j] %in% fit$values[, j - 1]))

  set.seed(5)
  expect_message(vorn_cv(x, lambda = c(0.4, 0.2), nfolds = 2, exclude = "id",
                         control = quiet_control()), empty)
  m <- small_ratings(20, 1:4)
  m[2, ] <- NA
  expect_message(vorn(m, lambda = 0.2, control = quiet_control()),
                 sprintf("^1 row of `x` has no observed answer \\(2 \\(\"%s\"\\)\\); it is", rownames(m)[2]))
})

test_that("a row with no observed answer takes the candidates nearest its columns' means", {
  x <- small_ratings(60, 1:8)
  x[c(4, 9), ] <- NA
  for (loss in c("pseudo_huber", "absolute", "truncated")) {
    fit <- suppressMessages(vorn(x, lambda = c(1, 0.2, 0.05), loss = loss,
                                 control = quiet_control()))
    means <- nearest_candidates(matrix(colMeans(x, na.rm = TRUE), 2, 8, byrow = TRUE), fit$values)
    dimnames(means) <- NULL
    without <- vorn(x[-c(4, 9), ], lambda = c(1, 0.2, 0.05), loss = loss,
                    control = quiet_control())
    for (i in seq_along(fit$lambda)) {
      expect_identical(fitted_L(fit, i)[c(4, 9), ], means, label = loss)
      # The empty rows do not change the fit of the others.
      expect_identical(fitted_L(fit, i)[-c(4, 9), ], fitted_L(without, i), label = loss)
    }
  }
})
