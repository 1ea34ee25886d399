# A survey export: rating items, a few factor items, and columns that are not
# answers at all. Built without random numbers.
survey_frame <- function(rows = 60) {
  x <- bfi25[seq_len(rows), 1:6]
  labels <- c("very inaccurate", "moderately inaccurate", "slightly inaccurate",
              "slightly accurate", "moderately accurate", "very accurate")
  # Level 6 is never answered: it stays a candidate all the same.
  a1 <- ifelse(x$A1 == 6L, NA, x$A1)
  x$A1 <- factor(labels[a1], levels = labels, ordered = TRUE)
  # Levels not in alphabetical order, so that codes and labels cannot agree
  # by accident.
  x$C1 <- factor(ifelse(x$C1 > 4L, "yes", "no"), levels = c("yes", "no"))
  x$A2[c(2, 9)] <- NA
  x$C1[c(4, 12, 30)] <- NA
  x
}

test_that("ordered and two-level factors are completed as factors of their own levels", {
  x <- survey_frame()
  fit <- vorn(x, lambda = 0.2, control = quiet_control())
  expect_identical(fit$values[, "A1"], as.double(1:6))
  expect_identical(unique(fit$values[, "C1"]), c(1, 2))
  L <- fitted_L(fit, 1)
  for (result in list(complete(fit), fitted(fit))) {
    expect_identical(lapply(result, attributes), lapply(x, attributes))
    expect_false(anyNA(result$A1) || anyNA(result$C1))
  }
  filled <- complete(fit)
  for (col in c("A1", "C1")) {
    missing <- is.na(x[[col]])
    j <- match(col, names(x))
    expect_identical(filled[[col]][!missing], x[[col]][!missing])
    expect_equal(as.integer(filled[[col]][missing]), L[missing, j])
    expect_equal(as.integer(fitted(fit)[[col]]), L[, j])
  }

  # A factor item is fitted as the column of its level codes.
  codes <- x
  codes[c("A1", "C1")] <- lapply(x[c("A1", "C1")], as.integer)
  twin <- vorn(codes, values = lapply(seq_len(6), function(j) unique(fit$values[, j])),
               lambda = 0.2, control = quiet_control())
  expect_identical(fitted_L(twin, 1), L)
})

test_that("columns that are not answers come back untouched and are named in a message", {
  x <- survey_frame(40)
  extras <- data.frame(
    id = sprintf("r%02d", 1:40),
    city = factor(rep(c("Oslo", "Lyon", "Pune"), length.out = 40)),
    started = as.Date("2024-03-01") + 0:39,
    stamp = as.POSIXct("2024-03-01 09:00", tz = "UTC") + 60 * 0:39,
    consent = rep(c(TRUE, NA), 20),
    stringsAsFactors = FALSE)
  extras$comment <- rep(list(NULL, "too long", c("two", "parts"), NA), 10)
  data <- cbind(extras[1:3], x[1:3], extras[4:6], x[4:6])
  expect_message(fit <- vorn(data, lambda = 0.2, control = quiet_control()),
                 paste("as unordered categories, their missing values filled in: city",
                       "\\(factor of 3 levels\\); not modelled, returned as they are: id",
                       "\\(character\\), started \\(Date\\),",
                       "stamp \\(POSIXct\\), consent \\(logical, 20 missing kept\\),",
                       "comment \\(list, 10 missing kept\\);"))
  carried <- names(extras)
  expect_identical(names(data)[fit$modelled], names(x))
  expect_output(print(fit), "^Quvera fit of a 40 x 12 ")
  for (result in list(complete(fit), fitted(fit))) {
    expect_identical(names(result), names(data))
    expect_identical(result[carried], data[carried])
    expect_false(anyNA(result[names(x)]))
  }
})

test_that("exclude leaves columns out by name or position, silently", {
  x <- survey_frame(40)
  x <- cbind(respondent = 1001:1040, x)
  x$respondent[7] <- NA
  expect_no_message(by_name <- vorn(x, lambda = 0.2, exclude = "respondent",
                                    control = quiet_control()))
  by_position <- vorn(x, lambda = 0.2, exclude = 1, control = quiet_control())
  expect_identical(by_name$modelled, 2:7)
  expect_identical(fitted_L(by_name, 1), fitted_L(by_position, 1))
  expect_identical(complete(by_name)$respondent, x$respondent)
  set.seed(4)
  cv <- vorn_cv(x, lambda = c(0.4, 0.2), nfolds = 2, exclude = "respondent",
                control = quiet_control())
  expect_identical(cv$modelled, 2:7)

  # A matrix keeps an excluded column as it is, missing cells included.
  m <- small_ratings(30, 1:5)
  m[4, 1] <- NA
  fit <- vorn(m, lambda = 0.2, exclude = 1, control = quiet_control())
  expect_identical(complete(fit)[, 1], m[, 1])
  expect_identical(fitted(fit)[, 1], m[, 1])
  expect_false(anyNA(complete(fit)[, -1]))
  expect_identical(dimnames(fitted(fit)), dimnames(m))
})

test_that("data frames and tibbles come back with their class, names, order and row names", {
  skip_if_not_installed("tibble")
  x <- survey_frame(30)
  x$note <- rep(c("a", NA, "c"), 10)
  x <- x[c(7, 1:6)]
  named <- x
  row.names(named) <- paste0("resp", 1:30)
  inputs <- list("data frame" = x, "named rows" = named, "tibble" = tibble::as_tibble(x))
  for (label in names(inputs)) {
    input <- inputs[[label]]
    fit <- suppressMessages(vorn(input, lambda = 0.2, control = quiet_control()))
    for (result in list(complete(fit), fitted(fit))) {
      expect_identical(class(result), class(input), label = label)
      expect_identical(names(result), names(input), label = label)
      expect_identical(attr(result, "row.names"), attr(input, "row.names"), label = label)
      expect_identical(result$note, input$note, label = label)
    }
    expect_identical(fit$x, input, label = label)
  }
})

test_that("labelled columns from SPSS or Stata keep their class and labels", {
  skip_if_not_installed("haven")
  x <- bfi25[1:40, 1:5]
  x$A1[c(3, 8)] <- NA
  x$A1 <- haven::labelled(x$A1, labels = c(`very inaccurate` = 1L, `very accurate` = 6L),
                          label = "Am indifferent to the feelings of others")
  # 9 is a user-defined missing value: is.na() says so, and it is completed.
  a3 <- as.double(x$A3)
  a3[c(5, 6)] <- 9
  x$A3 <- haven::labelled_spss(a3, labels = c(refused = 9), na_values = 9)
  expect_message(fit <- vorn(x, lambda = 0.2, control = quiet_control()),
                 "^Modelled as items: A1, A2, A3, A4, A5; use")
  expect_false(9 %in% fit$values[, "A3"])
  for (result in list(complete(fit), fitted(fit))) {
    expect_identical(lapply(result, attributes), lapply(x, attributes))
    expect_false(any(is.na(result$A1) | is.na(result$A3)))
  }
  filled <- complete(fit)
  expect_identical(unclass(filled$A3)[-c(5, 6)], unclass(x$A3)[-c(5, 6)])

  # A half step among the candidates turns an integer column double, and
  # its labels with it: haven wants labels of the values' type.
  column <- haven::labelled(c(1L, NA, 3L), labels = c(low = 1L))
  out <- rebuild_columns(matrix(c(1, 2.5, 3)), data.frame(q = column), 1L,
                         matrix(c(1, 2.5, 3)), cells = matrix(is.na(column)))$q
  expect_identical(class(out), c("haven_labelled", "vctrs_vctr", "double"))
  expect_identical(attr(out, "labels"), c(low = 1))
  expect_identical(as.vector(unclass(out)), c(1, 2.5, 3))
})
