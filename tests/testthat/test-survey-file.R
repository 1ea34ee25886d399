# A questionnaire read from an SPSS file: every column is taken for what it
# holds, and no slip of the file's form passes for a completion.

test_that("an SPSS file's columns are each named with how they are taken", {
  skip_if_not_installed("haven")
  x <- survey_file()
  expect_message(fit <- vorn(x, lambda = 0.2, control = quiet_control()),
                 paste0("^Modelled as items: ", paste(names(bfi25), collapse = ", "),
                        ", gender; as continuous columns: age; as unordered categories, ",
                        "their missing values filled in: education \\(labelled categories: ",
                        "Some high school, .*, Graduate degree, 40 missing\\); not modelled, ",
                        "returned as they are: id \\(identifies the rows\\)"))
  filled <- suppressMessages(complete(fit))
  # The items are completed on their scale, the user-defined missing
  # answers (9) included; the categories of education take categories
  # rather than the middle of their codes.
  items <- names(bfi25)
  expect_false(anyNA(zap(filled[items])))
  expect_true(all(unlist(zap(filled[items])) %in% 1:6))
  expect_true(all(zap(filled["education"])$education %in% 1:5))
  expect_identical(filled$id, x$id)
  # Ages are whole years, as observed, and keep the column's attributes.
  missing_age <- is.na(x$age)
  expect_true(all(unclass(filled$age)[missing_age] == round(unclass(filled$age)[missing_age])))
  expect_true(all(unclass(filled$age)[missing_age] < 999))
  expect_identical(attributes(filled$age), attributes(x$age))

  # Education is modelled as a rating scale when asked for.
  asked <- suppressMessages(vorn(x, lambda = 0.2, continuous = c(education = FALSE),
                                 control = quiet_control()))
  expect_true("education" %in% names(x)[asked$modelled])
  expect_false(anyNA(zap(complete(asked)$education)))
})

test_that("naming a continuous column leaves the others to their values", {
  skip_if_not_installed("haven")
  x <- survey_file()
  default <- suppressMessages(vorn(x, lambda = 0.2, control = quiet_control()))
  named <- suppressMessages(vorn(x, lambda = 0.2, continuous = "age", control = quiet_control()))
  expect_identical(named$modelled, default$modelled)
  expect_identical(named$continuous, default$continuous)
  expect_identical(suppressMessages(complete(named)), suppressMessages(complete(default)))
})

test_that("rating scales given as unordered factors stop the fit rather than complete nothing", {
  skip_if_not_installed("haven")
  x <- haven::as_factor(survey_file(120)[c("id", names(bfi25), "gender")])
  for (fit in list(function() vorn(x, lambda = 0.2, control = quiet_control()),
                   function() vorn_cv(x, nfolds = 3, control = quiet_control(nlambda = 3)))) {
    expect_error(fit(), paste0("missing values only in columns that are not modelled, so ",
                               "nothing would be completed: A1 \\(factor with 7 unordered ",
                               "levels, \\d+ missing\\), A2"))
    expect_error(fit(), "factor\\(x, exclude = \"No answer\", ordered = TRUE\\)")
  }
  # Given as the error says, they are completed; a missing-answer level
  # kept as an answer is warned about.
  ordered <- x
  for (item in names(bfi25)) ordered[[item]] <- factor(x[[item]], ordered = TRUE)
  expect_warning(suppressMessages(vorn(ordered, lambda = 0.2, control = quiet_control())),
                 "factor levels that look like missing answers.*: A1 \\(\"No answer\"\\), A2")
  for (item in names(bfi25)) {
    ordered[[item]] <- factor(x[[item]], exclude = c("No answer", NA), ordered = TRUE)
  }
  fit <- suppressMessages(vorn(ordered, lambda = 0.2, control = quiet_control()))
  expect_false(anyNA(complete(fit)[names(bfi25)]))
  # Left out on purpose, they are no fault.
  expect_no_error(suppressMessages(vorn(x, lambda = 0.2, exclude = names(bfi25),
                                        control = quiet_control())))
})

test_that("slips of a file's form are named with their fix", {
  skip_if_not_installed("haven")
  x <- survey_file(150)
  slips <- list(
    "answers beyond the labels" = list(
      edit = function(x) {
        x$A1[1:3] <- c(7, 0, 66)
        x$C2[4] <- 66
        x
      },
      pattern = paste("value labels of their items do not name.*:",
                      "A1 \\(0, 7, 66\\), C2 \\(66\\); correct")),
    "numbers as text" = list(
      edit = function(x) {
        x$A3 <- as.character(haven::zap_labels(x$A3))
        x
      },
      pattern = paste("numbers stored as text, not modelled: A3; .*",
                      "as.numeric\\(as.character\\(x\\$A3\\)\\)")))
  for (slip in slips) {
    expect_warning(suppressMessages(vorn(slip$edit(x), lambda = 0.2, control = quiet_control())),
                   slip$pattern)
  }
  # A scale labelled at its ends alone has answers between its labels.
  ends <- x
  ends$A1 <- haven::labelled(haven::zap_labels(x$A1), c(never = 1, always = 6))
  expect_no_warning(suppressMessages(vorn(ends, lambda = 0.2, control = quiet_control())))
  twice <- x
  names(twice)[3] <- "A1"
  for (f in list(vorn, vorn_cv)) {
    expect_error(f(twice), "`x` has columns of the same name: A1; .*make.unique")
  }
  skip_if_not_installed("mice")
  expect_error(vorn_mi(twice, m = 2), "`data` has columns of the same name: A1")
})
