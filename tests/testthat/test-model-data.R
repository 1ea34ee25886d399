# Every function of a fit reads the data through the same model data: the
# columns kept, the factors scored, the labelled columns' missing values.
# One table of data forms runs them all.

# Six bfi items on 1..6 with a few holes, in the forms users bring them.
data_forms <- function() {
  x <- bfi25[1:80, 1:6]
  x[c(3, 17), 2] <- NA
  x[c(5, 11), 6] <- NA
  scored <- x
  scored$C1 <- factor(ifelse(x$C1 > 4L, "yes", "no"), levels = c("no", "yes"))
  scored$C1[c(4, 30)] <- NA
  labelled <- x
  # 9 marks a refusal: missing, whether or not haven is loaded.
  a3 <- as.double(x$A3)
  a3[c(6, 7)] <- 9
  labelled$A3 <- structure(a3, labels = c(refused = 9), na_values = 9,
                           class = c("haven_labelled_spss", "haven_labelled",
                                     "vctrs_vctr", "double"))
  list(
    "matrix" = list(data = as.matrix(x)),
    "data frame" = list(data = x),
    "excluded id" = list(data = cbind(id = 1001:1080, x), exclude = "id"),
    "scored factor" = list(data = scored,
                           values = c(lapply(x[1:5], function(col) 1:6), list(C1 = c(0, 10)))),
    "labelled column" = list(data = labelled))
}

# The modelled answers as numbers on the candidates' scale, NA where missing,
# worked out here by hand for each form.
expected_answers <- function(form) {
  data <- as.data.frame(form$data)
  if (!is.null(form$exclude)) data <- data[setdiff(names(data), form$exclude)]
  m <- vapply(data, function(col) {
    v <- if (is.factor(col)) c(0, 10)[as.integer(col)] else as.double(unclass(col))
    v[v %in% 9] <- NA
    v
  }, numeric(nrow(data)))
  dimnames(m) <- NULL
  m
}

test_that("residuals, nobs, completion and prediction read the data as the fit did", {
  for (label in names(data_forms())) {
    form <- data_forms()[[label]]
    fit <- vorn(form$data, values = form$values, lambda = 0.2, exclude = form$exclude,
                control = quiet_control())
    answers <- expected_answers(form)
    L <- fitted_L(fit, 1)
    observed <- !is.na(answers)

    expect_identical(nobs(fit), sum(observed), label = label)
    r <- residuals(fit)
    expect_identical(dim(r), dim(answers), label = label)
    expect_equal(unname(r)[observed], (answers - L)[observed], label = label)
    expect_true(all(is.na(r[!observed])), label = label)

    # complete() fills exactly the missing answers, with the fit's values.
    filled <- complete(fit)
    expect_identical(class(filled), class(form$data), label = label)
    expect_identical(dimnames(filled), dimnames(form$data), label = label)
    modelled <- fit$modelled
    again <- vorn(filled, values = form$values, lambda = 0.2, exclude = form$exclude,
                  control = quiet_control())
    refilled <- fit_data(again)
    expect_false(anyNA(refilled), label = label)
    expect_equal(unname(refilled)[observed], answers[observed], label = label)
    expect_equal(unname(refilled)[!observed], L[!observed], label = label)

    # predict() on the fit's own rows reads them the same way: observed
    # answers stay, missing ones become candidates.
    predicted <- predict(fit, form$data)
    expect_identical(class(predicted), class(form$data), label = label)
    predicted_answers <- unname(model_frame(fit, predicted, newdata = TRUE))
    expect_equal(predicted_answers[observed], answers[observed], label = label)
    expect_false(anyNA(predicted_answers), label = label)
  }
})

test_that("a value typed as print() shows it selects that penalty", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, lambda = c(0.5, 0.2366267, 0.1), control = quiet_control())
  expect_identical(complete(fit, lambda = 0.237), complete(fit, lambda = 0.2366267))
  expect_identical(residuals(fit, lambda = 0.2366), residuals(fit, lambda = 0.2366267))
  # Fewer digits than print() shows name no value, and neither does a
  # value that two fitted ones round to.
  expect_error(complete(fit, lambda = 0.2), "`lambda` = 0.2 was not fitted")
  close <- vorn(x, lambda = c(0.23661, 0.23659), control = quiet_control())
  expect_error(complete(close, lambda = 0.237), "matches several fitted values")
})

test_that("new rows are refused when their factors do not fit the model, and warned of answers beyond it", {
  form <- data_forms()[["scored factor"]]
  fit <- vorn(form$data, values = form$values, lambda = 0.2, control = quiet_control())
  new <- form$data[1:5, ]
  new$A1[2] <- 7L
  expect_warning(filled <- predict(fit, new),
                 paste("outside the range of their item's candidates, kept and used as they are:",
                       "item A1: answer 7 \\(candidates 1 to 6\\)\\."))
  expect_identical(filled$A1, new$A1)
  relevelled <- form$data[1:5, ]
  relevelled$C1 <- factor(as.character(relevelled$C1), levels = c("yes", "no"))
  expect_error(predict(fit, relevelled),
               "`newdata` column C1 must be a factor with the levels no, yes")
  codes <- form$data[1:5, ]
  codes$C1 <- as.integer(codes$C1)
  expect_error(predict(fit, codes), "column C1 must be a factor")
})

test_that("answers are read alike whatever numbers they hold", {
  # Whole numbers on both sides of the range that is read by table look-up,
  # fractions a hair from whole numbers, NaN beside NA, and a column with
  # more distinct values than one pass collects (an item all the same when
  # declared not continuous).
  n <- 1200L
  awkward <- c(1, 2, NA, NaN, 1e-17, -0, 895, 896, -128, -129, 1 + 1e-12, 3)
  x <- cbind(a = rep_len(awkward, n), b = rep_len(c(0.5, 2, NA), n), many = seq_len(n) / 7)
  for (form in list(x, {
    y <- round(x)
    storage.mode(y) <- "integer"
    y
  })) {
    for (continuous in list(NULL, c(many = FALSE))) {
      data <- Quvera:::model_data(form, continuous = continuous)
      expect_false(any(is.nan(data$mat)))
      expect_identical(unname(is.na(data$mat)), unname(is.na(form)))
      for (j in which(!data$columns$continuous)) {
        answers <- form[!is.na(form[, j]), j]
        expect_identical(unique(data$columns$values[, j]), sort(unique(as.double(answers))))
      }
      expect_identical(data$columns$continuous, c(FALSE, FALSE, is.null(continuous)))
    }
  }
})
