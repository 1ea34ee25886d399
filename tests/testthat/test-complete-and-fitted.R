test_that("complete() fills only the missing cells and keeps the data's shape and names", {
  x <- small_ratings(40, 1:6)
  rownames(x) <- paste0("r", seq_len(nrow(x)))
  frame <- as.data.frame(x)
  for (input in list(x, frame)) {
    fit <- vorn(input, lambda = c(0.4, 0.12), control = quiet_control())
    filled <- complete(fit, lambda = 0.12)
    expect_identical(class(filled), class(input))
    expect_identical(dimnames(filled), dimnames(input))
    observed <- !is.na(as.matrix(input))
    expect_identical(as.matrix(filled)[observed], as.matrix(input)[observed])
    expect_false(anyNA(filled))
    L <- fitted_L(fit, 2)
    expect_equal(as.double(as.matrix(filled)[!observed]), L[!observed])
  }
})

test_that("fitted() returns the whole discrete matrix L for one penalty value", {
  x <- small_ratings(40, 1:6)
  frame <- as.data.frame(x)
  fit <- vorn(frame, lambda = c(0.4, 0.12), control = quiet_control())
  L <- fitted(fit, lambda = 0.4)
  expect_s3_class(L, "data.frame")
  expect_identical(names(L), colnames(x))
  expect_equal(unname(as.matrix(L)) + 0, fitted_L(fit, 1))
  expect_true(all(vapply(L, is.integer, logical(1))))
})

test_that("integer data stay integer and data frames keep automatic row names", {
  frame <- bfi25[1:30, 1:5]
  row.names(frame) <- NULL
  frame[2, 3] <- NA
  fit <- vorn(frame, lambda = 0.2, control = quiet_control())
  filled <- complete(fit)
  expect_identical(row.names(filled), row.names(frame))
  expect_true(all(vapply(filled, is.integer, logical(1))))
  expect_identical(filled[-2, ], frame[-2, ])
})

test_that("a penalty value that was not fitted, or none chosen, is an error", {
  fit <- vorn(small_ratings(30, 1:4), lambda = c(0.5, 0.2), control = quiet_control())
  expect_error(complete(fit), "none chosen; give `lambda`")
  expect_error(fitted(fit, lambda = 0.3), "`lambda` = 0.3 was not fitted; use one of fit\\$lambda \\(0.5 to 0.2\\)")
  expect_error(complete(fit, lambda = c(0.5, 0.2)), "`lambda` must be one number")
  # An infinite value is within any relative tolerance of every fitted one.
  expect_error(complete(fit, lambda = Inf), "`lambda` = Inf was not fitted")
  expect_error(fitted(fit, lambda = -Inf), "`lambda` = -Inf was not fitted")
  expect_silent(filled <- complete(fit, lambda = matrix(0.2)))
  expect_identical(filled, complete(fit, lambda = 0.2))
})

test_that("complete() refuses anything but a fit, naming the argument", {
  expect_error(complete(small_ratings(20, 1:3)), "`object` must be a fit from vorn\\(\\) or vorn_cv\\(\\), not an object of class \"matrix\"")
  expect_error(complete(NULL), "not an object of class \"NULL\"")
})
