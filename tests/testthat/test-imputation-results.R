# What vorn_mi() hands to mice's tools: metadata that say what was done,
# completed data sets of the data's own kind, its plot, and the columns it
# does not impute.

survey_frame <- function(rows = 80) {
  set.seed(7)
  x <- as.data.frame(bfi25[seq_len(rows), 1:6])
  x[cbind(3 * (1:6), 1:6)] <- NA
  x$id <- seq_len(rows) + 1000
  x$comment <- sample(c("ok", "", NA), rows, replace = TRUE)
  x
}

test_that("the mids says every imputed column came from vorn_mi and what predicted it", {
  skip_if_not_installed("mice")
  x <- survey_frame()
  expect_message(imp <- vorn_mi(x, m = 2, exclude = "id"), "comment \\(text, 27 missing\\)")
  items <- names(x)[1:6]
  expect_identical(unname(imp$method[items]), rep("vorn_mi", 6))
  expect_identical(unname(imp$method[c("id", "comment")]), c("", ""))
  expect_true(all(imp$predictorMatrix[, c("id", "comment")] == 0))
  expect_true(all(imp$predictorMatrix[items, items] == 1 - diag(6)))
  expect_error(suppressWarnings(mice::mice.mids(imp, maxit = 1, printFlag = FALSE)),
               "mice cannot continue them")
})

test_that("complete() gives each imputation in the data's own class with its labels", {
  skip_if_not_installed("mice")
  skip_if_not_installed("tibble")
  skip_if_not_installed("haven")
  x <- tibble::as_tibble(survey_frame()[1:6])
  x$A1 <- haven::labelled(x$A1, c(never = 1, always = 6), label = "Am indifferent")
  attr(x$A2, "format.spss") <- "F1.0"
  imp <- vorn_mi(x, m = 2)
  for (k in 1:2) {
    for (done in list(complete(imp, k), mice::complete(imp, k))) {
      expect_s3_class(done, "tbl_df")
      expect_identical(attr(done$A1, "label"), "Am indifferent")
      expect_identical(attr(done$A2, "format.spss"), "F1.0")
      expect_false(anyNA(done))
    }
  }
  long <- mice::complete(imp, "long")
  expect_identical(nrow(long), 2L * nrow(x))
})

test_that("an edit of mice's store of the imputations reaches complete() and with()", {
  skip_if_not_installed("mice")
  x <- survey_frame()[1:6]
  x$A1[c(5, 9)] <- NA
  for (data in list(x, as.matrix(x))) {
    imp <- vorn_mi(data, m = 2)
    imp$imp$A1[, 1] <- 99L
    missing <- is.na(x$A1)
    for (done in list(complete(imp, 1), mice::complete(imp, 1))) {
      expect_true(all(done$A1[missing] == 99))
      expect_false(any(complete(imp, 2)$A1[missing] == 99))
    }
    fits <- with(imp, stats::lm(A1 ~ A2))
    expect_true(all(stats::model.frame(fits$analyses[[1]])$A1[missing] == 99))
  }
})

test_that("plot() shows observed beside imputed answers, and says when nothing was imputed", {
  skip_if_not_installed("mice")
  x <- survey_frame()[1:6]
  imp <- vorn_mi(x, m = 2)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(imp), imp)
  expect_identical(plot(imp, columns = "A2"), imp)
  expect_error(plot(imp, which = "A2"), "does not take the argument `which`")
})

test_that("columns that are not imputed are named, and refused when they hold all that is missing", {
  skip_if_not_installed("mice")
  x <- survey_frame()[1:6]
  x$education <- factor(sample(c("school", "college", "university", NA), nrow(x), TRUE))
  x$note <- ifelse(seq_len(nrow(x)) %% 9 == 0, NA, "ok")
  expect_message(imp <- vorn_mi(x, m = 2),
                 "keep their missing values .*: note \\(text, 8 missing")
  expect_false(anyNA(complete(imp, 2)$education))
  answers <- survey_frame()[1:6]
  labels <- c("very inaccurate", "inaccurate", "slightly inaccurate", "slightly accurate",
              "accurate", "very accurate")
  as_labels <- as.data.frame(lapply(answers, function(v) factor(labels[v], labels)))
  expect_error(vorn_mi(as_labels, m = 2),
               "missing values only in columns that vorn_mi\\(\\) does not impute: A1")
  expect_error(vorn_mi(as_labels, m = 2), "give it as an ordered factor")
  ordered_labels <- as.data.frame(lapply(as_labels, factor, ordered = TRUE))
  imp <- vorn_mi(ordered_labels, m = 2)
  expect_false(anyNA(complete(imp, 1)))
  listed <- answers
  listed$notes <- rep(list(1:2), nrow(listed))
  expect_error(vorn_mi(listed, m = 2), "list columns, .* cannot hold: notes")
})

test_that("vorn_mi() reports a step for the model and one per imputation through progressr", {
  skip_if_not_installed("mice")
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- character(0)
  withCallingHandlers(vorn_mi(small_ratings(60, 1:6), m = 3),
                      progression = function(p) steps <<- c(steps, p$type))
  expect_identical(sum(steps == "update"), 4L)
})

test_that("vorn_mi()'s progress reaches its last step under the user's progressr handler", {
  skip_if_not_installed("mice")
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  reached <- c(step = 0, of = 0)
  probe <- function(...) {
    progressr::make_progression_handler("probe", list(
      update = function(config, state, progression, ...) {
        reached <<- c(step = max(reached[["step"]], state$step), of = config$max_steps)
      }), ...)
  }
  expect_no_warning(progressr::with_progress(
    vorn_mi(as.data.frame(small_ratings(60, 1:6)), m = 20), handlers = probe))
  expect_identical(reached, c(step = 21, of = 21))
})
