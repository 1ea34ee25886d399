# Quvera imputing a block of items inside a mice() run, beside mice's own
# methods for the other columns.

block_frame <- function(rows = 200) {
  set.seed(11)
  x <- as.data.frame(bfi25[seq_len(rows), 1:8])
  x$group <- factor(sample(c("a", "b", "c"), rows, replace = TRUE))
  x$group[sample(rows, 15)] <- NA
  x
}

test_that("mice() imputes a block of items with \"vorn\" and the rest with its own methods", {
  skip_if_not_installed("mice")
  # mice's polyreg fits its multinomial models with nnet.
  skip_if_not_installed("nnet")
  x <- block_frame()
  items <- names(x)[1:8]
  blocks <- mice::make.blocks(list(items = items, group = "group"))
  set.seed(2)
  imp <- mice::mice(x, blocks = blocks, method = c(items = "vorn", group = "polyreg"),
                    m = 2, maxit = 2, printFlag = FALSE)
  for (k in 1:2) {
    done <- mice::complete(imp, k)
    expect_false(anyNA(done))
    # Every imputed answer is one of the item's observed answers.
    for (j in items) expect_true(all(done[[j]] %in% x[[j]]))
    expect_identical(levels(done$group), levels(x$group))
  }
  pooled <- summary(mice::pool(with(imp, stats::lm(A1 ~ A2 + group))))
  expect_true(all(is.finite(pooled$std.error)))
})

test_that("a block that holds a column Quvera does not impute is refused by name", {
  skip_if_not_installed("mice")
  x <- block_frame()
  # Numbers stored as factor levels are carried, not imputed; a factor of
  # categories is imputed with the items.
  x$coded <- factor(ifelse(is.na(x$group), NA, as.integer(x$group)))
  blocks <- mice::make.blocks(list(items = c(names(x)[1:8], "coded")))
  expect_error(suppressWarnings(mice::mice(x[-9], blocks = blocks, method = c(items = "vorn"),
                                           m = 1, maxit = 1, printFlag = FALSE)),
               "holds columns that Quvera does not impute: coded")
  blocks <- mice::make.blocks(list(items = c(names(x)[1:8], "group")))
  imp <- suppressWarnings(mice::mice(x[-10], blocks = blocks, method = c(items = "vorn"),
                                     m = 1, maxit = 1, printFlag = FALSE))
  expect_false(anyNA(mice::complete(imp, 1)$group))
  expect_error(mice.impute.vorn(x, format = "native"), "as \"imputes\", not as \"native\"")
})
