# mice's tools on the imputations of a labelled SPSS file: its plots, with()
# in a session that has not loaded haven, and our own plot of every imputed
# column.

test_that("mice's plots and analyses work on the imputations of a labelled file", {
  skip_if_not_installed("haven")
  skip_if_not_installed("mice")
  skip_if_not_installed("lattice")
  x <- survey_file(200)
  set.seed(1)
  imp <- suppressMessages(vorn_mi(x, m = 2))
  # mice's own view holds plain numbers; complete() gives the file's form.
  expect_false(any(vapply(imp$data, inherits, logical(1), what = "haven_labelled")))
  expect_identical(lapply(complete(imp, 1), attributes), lapply(x, attributes))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_no_warning(print(mice::densityplot(imp)))
  expect_no_warning(print(mice::bwplot(imp, age + gender ~ .imp)))
  # Every imputed column is shown (25 items and the age), 16 to a page, the
  # answers named by their labels.
  pages <- tempfile()
  dir.create(pages)
  grDevices::pdf(file.path(pages, "page%02d.pdf"), onefile = FALSE)
  plot(imp)
  grDevices::dev.off()
  expect_length(list.files(pages), 2L)
  expect_identical(Quvera:::answer_names(c(1, 2, 7), Quvera:::answer_labels(x$A1)),
                   c("Very inaccurate", "Moderately inac.", "7"))

  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  saveRDS(imp, file)
  out <- run_in_fresh_r(c(
    "suppressMessages({library(mice); library(Quvera)})",
    sprintf("imp <- readRDS(%s)", deparse(file)),
    "fit <- with(imp, lm(A1 ~ C1))",
    "cat('haven attached:', 'package:haven' %in% search(), class(mice::pool(fit))[1], '\\n')"))
  expect_match(out, "haven attached: FALSE mipo")
})
