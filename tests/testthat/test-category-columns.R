# Columns of unordered categories (an unordered factor, a labelled column
# whose labels name categories of its own) are filled in: complete() by the
# most probable category, vorn_mi() by draws that keep their relations with
# the items.

# Items whose agreeableness tells the group apart: group "c" answers A2-A5
# high, "a" low. Groups are missing in 30 rows and A2 in 20.
category_frame <- function(n = 240) {
  set.seed(3)
  x <- as.data.frame(bfi25[seq_len(n), 1:10])
  x <- x[stats::complete.cases(x), ]
  agree <- rowMeans(x[, c("A2", "A3", "A4", "A5")])
  x$group <- factor(ifelse(agree > 5, "c", ifelse(agree > 4, "b", "a")),
                    levels = c("b", "a", "c"))
  x$group[sample(nrow(x), 30)] <- NA
  x$A2[sample(nrow(x), 20)] <- NA
  rownames(x) <- NULL
  x
}

test_that("complete() fills a factor of categories with the category its row makes most probable", {
  x <- category_frame()
  expect_message(fit <- vorn(x, lambda = 0.2, control = quiet_control()),
                 paste0("; as unordered categories, their missing values filled in: group ",
                        "\\(factor of 3 levels, 30 missing\\)"))
  expect_message(filled <- complete(fit),
                 paste0("most probable given the row: group \\(30 missing; \\d+ as ",
                        "\"[abc]\"\\); .*vorn_mi"))
  expect_identical(levels(filled$group), levels(x$group))
  expect_false(anyNA(filled$group))
  observed <- !is.na(x$group)
  expect_identical(filled$group[observed], x$group[observed])
  # The rows' answers tell the groups apart: the completed group agrees with
  # the answers far more often than the most common group would.
  agree <- rowMeans(filled[!observed, c("A2", "A3", "A4", "A5")])
  truth <- factor(ifelse(agree > 5, "c", ifelse(agree > 4, "b", "a")), levels(x$group))
  expect_gt(mean(filled$group[!observed] == truth), 0.7)
  expect_gt(length(unique(filled$group[!observed])), 1L)
  # The items are completed as before: the categories take no part in the
  # low-rank fit.
  plain <- suppressMessages(vorn(x, lambda = 0.2, exclude = "group", control = quiet_control()))
  expect_identical(filled[names(x) != "group"], complete(plain)[names(x) != "group"])
  expect_identical(fitted(fit)$group, x$group)
  set.seed(4)
  cv <- suppressMessages(vorn_cv(x, nfolds = 3, control = quiet_control(nlambda = 3)))
  expect_false(anyNA(suppressMessages(complete(cv))$group))
})

test_that("vorn_mi() imputes a factor of categories with its levels, and analyses on it pool", {
  skip_if_not_installed("mice")
  x <- category_frame()
  set.seed(1)
  imp <- suppressMessages(vorn_mi(x, m = 3))
  expect_identical(imp$method[["group"]], "vorn_mi")
  missing <- is.na(x$group)
  draws <- lapply(1:3, function(k) complete(imp, k)$group)
  for (g in draws) {
    expect_identical(levels(g), levels(x$group))
    expect_false(anyNA(g))
    expect_identical(g[!missing], x$group[!missing])
  }
  # Draws, not one best guess: the imputations differ, and each keeps the
  # relation of the group with the answers.
  expect_false(identical(draws[[1]], draws[[2]]))
  agree <- rowMeans(complete(imp, 1)[missing, c("A3", "A4", "A5")])
  expect_gt(mean(agree[draws[[1]][missing] == "c"]), mean(agree[draws[[1]][missing] == "a"]))
  pooled <- summary(mice::pool(with(imp, lm(A3 ~ group))))
  expect_setequal(as.character(pooled$term), c("(Intercept)", "groupa", "groupc"))
  expect_true(all(is.finite(pooled$std.error)))
  # Given a fit, the same columns are imputed.
  fit <- suppressMessages(vorn(x, lambda = 0.2, control = quiet_control()))
  expect_false(anyNA(complete(vorn_mi(x, m = 2, fit = fit), 2)$group))
})

test_that("a labelled column of categories comes back labelled, completed and imputed", {
  skip_if_not_installed("haven")
  x <- survey_file(200)
  missing <- is.na(x$education)
  fit <- suppressMessages(vorn(x, lambda = 0.2, control = quiet_control()))
  expect_message(filled <- complete(fit),
                 "education \\(40 missing; \\d+ as \"(Some|Finished|College|Graduate)")
  expect_identical(attributes(filled$education), attributes(x$education))
  expect_false(anyNA(filled$education))
  expect_true(all(unclass(filled$education)[missing] %in% 1:5))
  skip_if_not_installed("mice")
  set.seed(2)
  imp <- suppressMessages(vorn_mi(x, m = 2))
  done <- complete(imp, 2)
  expect_identical(attributes(done$education), attributes(x$education))
  expect_true(all(unclass(done$education)[missing] %in% 1:5))
  expect_identical(unclass(done$education)[!missing], unclass(x$education)[!missing])
})

test_that("factors that share their levels stay rating items given as labels, and are not filled", {
  # Two columns of the same levels are a battery of answers as labels, not
  # categories; one of numbers as levels is text to convert.
  x <- category_frame()
  x$twin <- x$group
  x$coded <- factor(sample(c("1", "2", "3", NA), nrow(x), TRUE))
  expect_warning(expect_message(fit <- vorn(x, lambda = 0.2, control = quiet_control()),
                                paste0("returned as they are: group \\(factor with 3 ",
                                       "unordered levels, 30 missing kept\\), twin .*coded ",
                                       "\\(numbers stored as text")),
                 "numbers stored as factor levels, not modelled: coded")
  expect_no_message(filled <- complete(fit))
  expect_identical(filled[c("group", "twin", "coded")], x[c("group", "twin", "coded")])
})
