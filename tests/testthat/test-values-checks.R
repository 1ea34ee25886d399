# Three items on different scales: a five-point, a seven-point and a yes/no
# scored 0/1.
mixed_scales <- function() {
  x <- data.frame(five = rep(1:5, 6), seven = rep(c(1L, 4L, 7L), 10),
                  yes = rep(c(0L, 1L, 1L), 10))
  x$five[c(3, 14)] <- NA
  x$seven[c(5, 22)] <- NA
  x$yes[9] <- NA
  x
}

test_that("a named list of candidate sets is matched by column name, an unnamed one by position", {
  x <- mixed_scales()
  table_of <- function(values) vorn(x, values = values, lambda = 0.2,
                                    control = quiet_control())$values
  in_order <- list(1:5, 1:7, 0:1)
  by_name <- table_of(list(yes = 0:1, seven = 1:7, five = 1:5))
  expect_identical(by_name, table_of(in_order))
  expect_identical(by_name[, "yes"], c(0, 1, 1, 1, 1, 1, 1))
  # Only the modelled columns are named: an excluded one has no set.
  expect_identical(vorn(x, values = list(yes = 0:1, seven = 1:7), exclude = "five",
                        lambda = 0.2, control = quiet_control())$values,
                   by_name[, c("seven", "yes")])
  cases <- list(
    list(list(five = 1:5, seven = 1:7, yes = 0:1, sevn = 1:7), "not modelled columns of `x`: \"sevn\""),
    list(list(five = 1:5, yes = 0:1), "missing: seven"),
    list(list(five = 1:5, seven = 1:7, yes = 0:1, five = 1:5), "given twice: five"),
    list(list(five = 1:5, 1:7, yes = 0:1), "not modelled columns of `x`: \"\"; missing: seven"),
    list(list(five = 1:5, seven = "1:7", yes = 0:1), "`values\\[\\[\"seven\"\\]\\]` must be a non-empty set")
  )
  for (case in cases) {
    expect_error(vorn(x, values = case[[1]]), case[[2]])
  }
})

test_that("observed answers outside the candidates are refused, naming columns and answers", {
  x <- mixed_scales()
  m <- small_ratings(20, 1:3)
  cases <- list(
    # A penalty value passed by position lands in `values`.
    list(m, 0.1, "not candidates in `values`: A1 \\(2, 4, 5, 6\\), A2 \\(3, 4, 5, 6\\), A3 \\(1, 2, 3, 5, 6\\)$"),
    list(m, 1:5, "not candidates in `values`: A1 \\(6\\), A2 \\(6\\), A3 \\(6\\)$"),
    list(x, list(1:5, 1:5, 0:1), "not candidates in `values`: seven \\(7\\)$"),
    list(x, list(0:4, 1:7, 1:2), "not candidates in `values`: five \\(5\\), yes \\(0\\)$"),
    list(x, cbind(1:5, 1:5, 0:4), "not candidates in `values`: seven \\(7\\)$"),
    list(x, cbind(1:5, c(1, 4, 7, 7, 7), c(0, 0.5, 1, 1, 1)), NA)
  )
  for (case in cases) {
    expect_error(vorn(case[[1]], case[[2]], lambda = 0.2, control = quiet_control()), case[[3]])
  }
})

test_that("factor items take their candidates from the levels, or score them by given values", {
  x <- mixed_scales()
  x$agree <- factor(rep(c("low", "mid", "high"), 10), levels = c("low", "mid", "high"),
                    ordered = TRUE)
  x$agree[c(2, 7)] <- NA
  fit <- vorn(x, values = list(1:5, 1:7, 0:1, c(100, 0, 50)), lambda = 0.2,
              control = quiet_control())
  expect_identical(unique(fit$values[, "agree"]), c(0, 50, 100))
  L <- fitted_L(fit, 1)
  filled <- complete(fit)
  expect_identical(levels(filled$agree), levels(x$agree))
  expect_equal(c(0, 50, 100)[as.integer(filled$agree)], L[, 4])
  expect_identical(filled$agree[-c(2, 7)], x$agree[-c(2, 7)])

  # Level k is the k-th smallest candidate: the fit is that of the scores.
  scores <- x
  scores$agree <- c(0, 50, 100)[as.integer(x$agree)]
  twin <- vorn(scores, values = list(1:5, 1:7, 0:1, c(100, 0, 50)), lambda = 0.2,
               control = quiet_control())
  expect_identical(L, fitted_L(twin, 1))

  cases <- list(
    list(list(1:5, 1:7, 0:1, 1:4), "agree has 3 levels, not 4"),
    list(list(1:5, 1:7, 0:1, c(1, 1, 2)), "agree has 3 levels, not 2"),
    list(cbind(1:5, c(1:4, 7), c(0, 1, 1, 1, 1), 1:5), "agree has 3 levels, not 5")
  )
  for (case in cases) {
    expect_error(vorn(x, values = case[[1]]), paste0(
      "`values` must give a factor column of `x` one candidate per level; ", case[[2]]))
  }
})
