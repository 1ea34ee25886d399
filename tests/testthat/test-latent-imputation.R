# vorn_mi(method = "latent"): imputations drawn from the ordinal latent
# model, through the thresholds of a bootstrap sample.

# Four items of one factor (loadings 0.8 on the latent scale) cut at shared
# thresholds; `n` respondents, or the population's values from many.
one_factor_items <- function(n) {
  f <- stats::rnorm(n)
  x <- sapply(1:4, function(j) findInterval(0.8 * f + stats::rnorm(n, sd = 0.6),
                                            c(-1.5, -0.5, 0.4, 1.2)) + 1)
  colnames(x) <- paste0("q", 1:4)
  x
}

test_that("latent imputations keep the observed answers and draw candidates and covariates", {
  skip_if_not_installed("mice")
  x <- as.data.frame(bfi25[1:200, 1:8])
  x$A1 <- factor(c("low", "mid", "high")[pmin(3L, (x$A1 + 1L) %/% 2L)],
                 levels = c("low", "mid", "high"), ordered = TRUE)
  set.seed(5)
  x$age <- round(45 + 5 * (x$A2 - 3.5) + rnorm(200, sd = 5))
  x$age[c(4, 9, 30)] <- NA
  x$A2[1:12] <- NA
  observed <- !is.na(x)
  set.seed(2)
  imp <- suppressMessages(vorn_mi(x, m = 3, method = "latent"))
  set.seed(2)
  again <- suppressMessages(vorn_mi(x, m = 3, method = "latent"))
  expect_identical(imp$vorn$method, "latent")
  expect_output(print(imp), paste("from the ordinal latent model with [0-9]+ factors",
                                  "\\(two more than the least BIC"))
  for (k in 1:3) {
    done <- mice::complete(imp, k)
    expect_identical(done, mice::complete(again, k))
    expect_identical(lapply(done, class), lapply(x, class))
    expect_false(anyNA(done))
    for (j in names(x)) {
      expect_identical(done[[j]][observed[, j]], x[[j]][observed[, j]], label = j)
    }
    for (j in names(x)[1:8]) {
      expect_true(all(as.character(done[[j]]) %in% as.character(x[[j]][observed[, j]])),
                  label = j)
    }
    # A continuous column of whole numbers takes whole numbers near its own.
    drawn <- done$age[!observed[, "age"]]
    expect_true(all(drawn == round(drawn)))
    expect_true(all(abs(drawn - mean(x$age, na.rm = TRUE)) < 6 * sd(x$age, na.rm = TRUE)))
  }
  expect_false(identical(mice::complete(imp, 1)$A2, mice::complete(imp, 2)$A2))
})

test_that("latent imputations' pooled mean covers under MAR, and skipped answers vary together", {
  skip_if_not_installed("mice")
  set.seed(11)
  population <- one_factor_items(2e5)
  x <- one_factor_items(800)
  # Items 1 and 2 skipped together by 30 % of the rows, and item 1 more
  # often where item 3 is high: the observed answers' mean of item 1 lies
  # well below the population's.
  both <- runif(800) < 0.3
  x[both, 1:2] <- NA
  x[!both & x[, 3] >= 4 & runif(800) < 0.7, 1] <- NA
  truth <- mean(population[, 1])
  expect_gt(truth - mean(x[, 1], na.rm = TRUE), 0.15)
  set.seed(3)
  imp <- vorn_mi(x, m = 5, method = "latent")
  pooled <- summary(mice::pool(with(imp, lm(q1 ~ 1))), conf.int = TRUE)
  expect_gt(truth, pooled[["2.5 %"]])
  expect_lt(truth, pooled[["97.5 %"]])
  # The two answers a row skipped share the draw of its factor: drawn each
  # on its own, given the two observed answers, they would correlate about
  # a fifth less than the population's 0.60.
  r <- mean(vapply(1:5, function(k) {
    done <- mice::complete(imp, k)
    cor(done$q1[both], done$q2[both])
  }, numeric(1)))
  expect_lt(abs(r - cor(population[, 1], population[, 2])), 0.08)
})

test_that("latent imputations refuse what they cannot do, naming the way out", {
  skip_if_not_installed("mice")
  x <- as.data.frame(bfi25[1:60, 1:5])
  x$A1[2] <- NA
  x$region <- factor(rep(c("north", "south", "east"), 20))
  x$region[5] <- NA
  expect_error(vorn_mi(x, method = "pmm"), "`method` must be one of \"donors\", \"latent\"")
  expect_error(vorn_mi(x, method = "latent"),
               paste("not columns of categories \\(region\\); use method = \"donors\",",
                     "which imputes them, or name them in `exclude`"))
  expect_error(vorn_mi(x[1:5], method = "latent", nfactors = 9), "`nfactors` must be at most 2")
})
