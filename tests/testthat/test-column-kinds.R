# Columns are told apart by what they hold: rating-scale items, continuous
# columns, row identifiers; a message says how each was taken.

# A questionnaire with a respondent number, an age and a score that drive
# the answers, a 0/1 gender and an education level on 1..5.
survey_with_covariates <- function(n = 200, seed = 1) {
  set.seed(seed)
  z <- rnorm(n)
  items <- sapply(1:6, function(j) pmin(6L, pmax(1L, as.integer(round(3.5 + 1.2 * z + rnorm(n, sd = 0.8))))))
  colnames(items) <- paste0("q", 1:6)
  data <- data.frame(id = sample(10000:99999, n), age = as.integer(round(40 + 12 * z + rnorm(n, sd = 3))),
                     score = round(50 + 10 * z + rnorm(n, sd = 2), 1),
                     gender = rbinom(n, 1, 0.5), education = sample(1:5, n, replace = TRUE),
                     items)
  data$age[c(3, 8)] <- NA
  data
}

test_that("ids are carried, many-valued numbers are continuous, and a message says so", {
  x <- survey_with_covariates()
  x[1:40, "q1"] <- NA
  expect_message(fit <- vorn(x, lambda = 0.2, control = quiet_control()),
                 paste0("^Modelled as items: gender, education, q1, q2, q3, q4, q5, q6; ",
                        "as continuous columns: age, score; not modelled, returned as they are: ",
                        "id \\(identifies the rows\\); use `continuous` and `exclude`"))
  expect_identical(names(x)[fit$modelled], names(x)[-1])
  expect_identical(fit$continuous, c(TRUE, TRUE, rep(FALSE, 8)))
  filled <- complete(fit)
  expect_identical(filled$id, x$id)
  expect_identical(lapply(filled, class), lapply(x, class))
  # Observed continuous values stay; missing ages are whole numbers in range.
  expect_identical(filled$age[-c(3, 8)], x$age[-c(3, 8)])
  expect_true(all(filled$age[c(3, 8)] > 0 & filled$age[c(3, 8)] < 100))
  expect_true(all(filled$q1 %in% 1:6))
  expect_identical(fitted(fit)$score, x$score)

  # The user decides for the columns named; the others are taken by their
  # values all the same (the id stays carried, the age continuous).
  mine <- vorn(x, lambda = 0.2, continuous = "score", exclude = "age",
               control = quiet_control())
  expect_identical(names(x)[mine$modelled[mine$continuous]], "score")
  expect_false("id" %in% names(x)[mine$modelled])
  named <- suppressMessages(vorn(x, lambda = 0.2, continuous = "age", control = quiet_control()))
  expect_identical(named$modelled, fit$modelled)
  expect_identical(named$continuous, fit$continuous)
  both <- suppressMessages(vorn(x, lambda = 0.2, continuous = c(age = FALSE, id = TRUE),
                                control = quiet_control()))
  expect_identical(names(x)[both$modelled[both$continuous]], c("id", "score"))
  expect_error(vorn(x, continuous = c(TRUE, FALSE)), "must name each column once")
  expect_error(vorn(x, continuous = "nope"), "`continuous` names columns that are not in `x`: nope")
  frame <- x
  frame$gender <- factor(frame$gender)
  expect_error(vorn(frame, continuous = "gender"),
               "`continuous` must name numeric columns of `x`; not numeric: gender")
})

test_that("a continuous covariate informs the completion of the items", {
  x <- survey_with_covariates(n = 300, seed = 2)
  x$age <- NULL
  set.seed(3)
  hidden <- sample(300, 120)
  truth <- x$q1[hidden]
  x$q1[hidden] <- NA
  x$q2[hidden[1:60]] <- NA
  items_only <- vorn(x[-(1:3)], lambda = 0.1, control = quiet_control())
  with_score <- suppressMessages(vorn(x, lambda = 0.1, control = quiet_control()))
  error <- function(fit) mean(abs(complete(fit)$q1[hidden] - truth))
  expect_lt(error(with_score), error(items_only))
  # predict() takes the covariate of new rows, and folds hide only answers.
  new <- x[hidden[1:10], ]
  expect_identical(predict(with_score, new)$score, new$score)
  expect_false(anyNA(predict(with_score, new)$q1))
  set.seed(4)
  cv <- suppressMessages(vorn_cv(x, lambda = c(0.3, 0.1), nfolds = 2, control = quiet_control()))
  expect_true(all(is.finite(cv$cv$mae)))
})
