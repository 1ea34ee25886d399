test_that("predict() completes new rows from the fitted model and keeps their answers", {
  set.seed(5)
  x <- as.matrix(bfi25[1:500, 1:10])
  new <- x[401:500, ]
  hidden <- sample(which(!is.na(new)), 150)
  truth <- new[hidden]
  new[hidden] <- NA
  fit <- vorn(x[1:400, ], lambda = 0.2, control = quiet_control())
  for (input in list(new, as.data.frame(new))) {
    filled <- predict(fit, input)
    expect_identical(class(filled), class(input))
    expect_identical(dimnames(filled), dimnames(input))
    m <- as.matrix(filled)
    expect_false(anyNA(m))
    expect_identical(m[!is.na(new)], as.matrix(input)[!is.na(new)])
    expect_true(all(vapply(1:10, function(j) all(m[, j] %in% fit$values[, j]), TRUE)))
  }
  # The model's item covariances beat filling in each item's rounded mean.
  mean_fill <- round(colMeans(x[1:400, ], na.rm = TRUE))[col(new)[hidden]]
  expect_lt(mean(abs(predict(fit, new)[hidden] - truth)), mean(abs(mean_fill - truth)))
})

test_that("predict() matches columns by name and refuses what it cannot use", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, lambda = 0.3, control = quiet_control())
  new <- x[1:5, 5:1]
  new[2, 3] <- NA
  expect_identical(predict(fit, new)[, colnames(x)], predict(fit, new[, colnames(x)]))
  expect_error(predict(fit, x[, 1:4]), "`newdata` lacks the column")
  expect_error(predict(fit, "a"), "`newdata` must be a numeric matrix or a data frame")
  expect_error(predict(fit, x, lamda = 0.3), "predict\\(\\) does not take the argument `lamda`")
  expect_identical(predict(fit), complete(fit))
})
