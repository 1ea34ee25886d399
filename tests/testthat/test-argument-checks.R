test_that("bad data are refused with a message that names x", {
  x <- small_ratings(20, 1:4)
  empty_col <- x
  empty_col[, 3] <- NA
  infinite <- x
  infinite[2, 2] <- Inf
  cases <- list(
    list(data.frame(a = factor(1:3)), "no column to model"),
    list(data.frame(a = 1:3, m = I(matrix(1:6, 3))), "one value per row in each column; this holds several: m"),
    list(matrix(letters[1:4], 2), "numeric matrix, not a character matrix"),
    list(1:10, "numeric matrix or a data frame"),
    list(list(1, 2), "numeric matrix or a data frame"),
    list(x[0, ], "at least one row and one column, not 0 x 4"),
    list(empty_col, "1 column with no observed answer \\(A3\\)"),
    list(data.frame(a = 1:3, q = factor(NA, levels = c("lo", "hi"), ordered = TRUE)),
         "1 column with no observed answer \\(q\\)"),
    list(infinite, paste0("finite values or NA; 1 cell is infinite \\(first: row 2 \\(\"", rownames(x)[2], "\"\\), column A2\\)"))
  )
  for (case in cases) expect_error(vorn(case[[1]]), case[[2]])
})

test_that("bad candidates, penalties, loss settings and exclusions are refused by name", {
  x <- small_ratings(20, 1:4)
  # A control object changed after vorn_control() made it is checked again.
  changed_control <- quiet_control()
  changed_control$mu <- 0
  cases <- list(
    list(list(values = numeric(0)), "`values` must be a non-empty set of finite numbers"),
    list(list(values = c(1, NA)), "`values` must be a non-empty set"),
    list(list(values = c(1, Inf)), "`values` must be a non-empty set"),
    list(list(values = "a"), "`values` must be a non-empty set"),
    list(list(values = matrix(1:6, 6, 3)), "one column per modelled column of `x` \\(4\\), not 3"),
    list(list(values = matrix(NA_real_, 2, 4)), "`values` must be a non-empty set"),
    list(list(values = list(1:6, 1:6)), "one candidate set per modelled column of `x` \\(4\\), not 2"),
    list(list(values = list(1:6, 1:6, numeric(0), 1:6)), "`values\\[\\[3\\]\\]` must be a non-empty"),
    list(list(lambda = -1), "`lambda` must be a vector of finite, non-negative numbers"),
    list(list(lambda = c(0.5, NA)), "`lambda` must be"),
    list(list(lambda = Inf), "`lambda` must be"),
    list(list(lambda = numeric(0)), "`lambda` must be"),
    list(list(lambda = "1"), "`lambda` must be"),
    list(list(loss = "huber"), "`loss` must be one of .* not \"huber\""),
    list(list(loss = NA_character_), "`loss` must be one of"),
    list(list(loss = "pseudo_huber", loss_const = 0), "`loss_const` must be a positive, finite number for the \"pseudo_huber\" loss, not 0"),
    list(list(loss = "truncated", loss_const = -2), "for the \"truncated\" loss, not -2"),
    list(list(loss = "truncated", loss_const = Inf), "`loss_const` must be a positive"),
    list(list(loss = "pseudo_huber", loss_const = c(1, 2)), "not a numeric of length 2"),
    list(list(loss = "absolute", loss_const = 1), "`loss_const` is not used by the \"absolute\" loss"),
    list(list(exclude = c("A2", "Z9")), "`exclude` names columns that are not in `x`: Z9$"),
    list(list(exclude = c(2, 5, NA)), "`exclude` must hold column positions from 1 to 4; not: 5, NA$"),
    list(list(exclude = TRUE), "`exclude` must be NULL, column names or column positions of `x`, not TRUE"),
    list(list(exclude = 1:4), "`x` has no column to model"),
    list(list(control = list(mu = 0)), "`mu` must be a positive number, not 0"),
    list(list(control = list(maxiter = 10)), "unknown control setting 'maxiter'"),
    list(list(control = "fast"), "`control` must be a list"),
    list(list(control = changed_control), "`mu` must be a positive number, not 0")
  )
  for (case in cases) {
    expect_error(do.call(vorn, c(list(x), case[[1]])), case[[2]])
  }
})

test_that("vorn_control() rejects out-of-range values and unknown names", {
  cases <- list(
    list(list(rank_max = 0), "`rank_max` must be a whole number of at least 1, not 0"),
    list(list(rank_max = 2.5), "`rank_max` must be a whole number"),
    list(list(svd_tol = -1), "`svd_tol` must be a non-negative number, not -1"),
    list(list(mu = NaN), "`mu` must be a positive number, not NaN"),
    list(list(delta = 0.9), "`delta` must be a number of at least 1, not 0.9"),
    list(list(conv_tol = 0), "`conv_tol` must be a positive number, not 0"),
    list(list(cv_conv_tol = -1), "`cv_conv_tol` must be a positive number, not -1"),
    list(list(max_iter = 0), "`max_iter` must be a whole number of at least 1, not 0"),
    list(list(max_iter = 3e9), "`max_iter` must be a whole number"),
    list(list(nlambda = NA), "`nlambda` must be a whole number of at least 1, not NA"),
    list(list(lambda_min_ratio = 0), "`lambda_min_ratio` must be a number in \\(0, 1\\], not 0"),
    list(list(lambda_min_ratio = 2), "in \\(0, 1\\], not 2"),
    list(list(progress = NA), "`progress` must be TRUE or FALSE, not NA"),
    list(list(mu = "1"), "`mu` must be a positive number, not \"1\""),
    list(list(foo = 1, bar = 2), "unknown control settings 'foo', 'bar'; the settings are rank_max, svd_tol"),
    list(list(5), "takes its settings by name only")
  )
  for (case in cases) expect_error(do.call(vorn_control, case[[1]]), case[[2]])
  expect_identical(vorn_control(max_iter = 10)$max_iter, 10L)
})

test_that("a fit leaves the caller's objects unchanged", {
  x <- small_ratings(30, 1:5)
  storage.mode(x) <- "integer"
  frame <- as.data.frame(x)
  values <- list(1:6, 1:6, 6:1, 1:6, c(1:6, 8))
  kept <- list(x, frame, values)
  fit <- vorn(x, values = values, lambda = c(0.3, 0.1), control = quiet_control())
  fit_frame <- vorn(frame, lambda = 0.3, control = quiet_control())
  expect_identical(list(x, frame, values), kept)
})
