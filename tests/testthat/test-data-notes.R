# What a fit tells the user about their data: slips that would otherwise
# pass silently.

test_that("values that look like missing-value codes are named in a warning", {
  x <- small_ratings(60, 1:6)
  cases <- list(
    list(code = -99, column = 1, pattern = "A1 \\(-99\\)"),
    list(code = 9, column = 2, pattern = "A2 \\(9\\)"),
    list(code = 999, column = 3, pattern = "A3 \\(999\\)"))
  for (case in cases) {
    coded <- x
    coded[c(2, 7), case$column] <- case$code
    expect_warning(fit <- vorn(coded, lambda = 0.2, control = quiet_control()),
                   paste0("look like missing-value codes, modelled as answers: ", case$pattern),
                   label = case$code)
    # It stays an answer: the warning only says so.
    expect_true(case$code %in% fit$values[, case$column])
  }
  # A scale's own end is no code, nor is 9 on a 1..9 scale.
  nine <- x
  nine[, 1] <- ifelse(is.na(x[, 1]), NA, x[, 1] + 3)
  expect_no_warning(vorn(nine, lambda = 0.2, control = quiet_control()))
})

test_that("an item with too few answers is named in a warning", {
  x <- small_ratings(60, 1:6)
  x[-c(5, 40), "A4"] <- NA
  expect_warning(vorn(x, lambda = 0.2, control = quiet_control()),
                 "this column of `x` has fewer than 10 observed answers, too few to model well: A4 \\(2\\)")
})

test_that("items on different scales bring a hint to scale them, unless they are scaled", {
  x <- small_ratings(100, 1:6)
  x[, 1:3] <- 2 * x[, 1:3] - 2
  expect_message(vorn(x, lambda = 0.2, control = quiet_control()),
                 "different scales \\(ranges from 5 to 10\\); vorn_control\\(scale = TRUE\\)")
  expect_no_message(vorn(x, lambda = 0.2, control = quiet_control(scale = TRUE)))
  expect_no_message(vorn(small_ratings(100, 1:6), lambda = 0.2, control = quiet_control()))
})

test_that("print() counts the modelled answers and names the modelled columns", {
  x <- cbind(id = 1:40, bfi25[1:40, 1:5], note = c(NA, "late"))
  x$A2[1:3] <- NA
  fit <- suppressMessages(vorn(x, lambda = 0.2, exclude = "id", control = quiet_control()))
  shown <- capture.output(print(fit))
  expect_match(shown[1], "^Quvera fit of a 40 x 7 data frame, 3 missing answers in 5 modelled columns \\(1\\.5%\\)")
  expect_match(shown[2], "^Modelled: A1, A2, A3, A4, A5$")
  expect_match(shown[3], "^Returned as they are: id, note$")
})
