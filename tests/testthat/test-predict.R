test_that("predict() completes new rows from the fitted model and keeps their answers", {
  set.seed(5)
  x <- as.matrix(bfi25[1:500, 1:10])
  new <- x[401:500, ]
  hidden <- sample(which(!is.na(new)), 150)
  truth <- new[hidden]
  new[hidden] <- NA
  fit <- vorn(x[1:400, ], lambda = 0.2, control = quiet_control())
  for (input in list(new, as.data.frame(new))) {
    filled <- predict(fit, input)
    expect_identical(class(filled), class(input))
    expect_identical(dimnames(filled), dimnames(input))
    m <- as.matrix(filled)
    expect_false(anyNA(m))
    expect_identical(m[!is.na(new)], as.matrix(input)[!is.na(new)])
    expect_true(all(vapply(1:10, function(j) all(m[, j] %in% fit$values[, j]), TRUE)))
  }
  # The model's item covariances beat filling in each item's rounded mean.
  mean_fill <- round(colMeans(x[1:400, ], na.rm = TRUE))[col(new)[hidden]]
  expect_lt(mean(abs(predict(fit, new)[hidden] - truth)), mean(abs(mean_fill - truth)))
})

test_that("predict() matches columns by name and refuses what it cannot use", {
  x <- small_ratings(40, 1:5)
  fit <- vorn(x, lambda = 0.3, control = quiet_control())
  new <- x[1:5, 5:1]
  new[2, 3] <- NA
  expect_identical(predict(fit, new)[, colnames(x)], predict(fit, new[, colnames(x)]))
  expect_error(predict(fit, x[, 1:4]), "`newdata` lacks the column")
  expect_error(predict(fit, "a"), "`newdata` must be a numeric matrix or a data frame")
  expect_error(predict(fit, x, lamda = 0.3), "predict\\(\\) does not take the argument `lamda`")
  expect_identical(predict(fit), complete(fit))
})

# Answers of 100 respondents to five items on a 1..6 scale that share one
# factor. Nobody answered 1 on q2 or 4 on q3, so with candidates read off the
# data q2's run from 2 to 6 and q3's lack 4.
answers_with_gaps <- function() {
  set.seed(11)
  f <- rnorm(100)
  x <- sapply(1:5, function(j) pmin(6, pmax(1, round(3.5 + 1.3 * f + rnorm(100, sd = 0.7)))))
  colnames(x) <- paste0("q", 1:5)
  x[x[, 2] == 1, 2] <- 2
  x[x[, 3] == 4, 3] <- 5
  x[sample(length(x), 40)] <- NA
  x
}

# The row's missing answers by the conditional mean under the fit's
# covariance V diag(d^2 / n) V' plus noise, with the full covariance
# matrix, each moved to the nearest candidate of its column.
predicted_by_hand <- function(fit, row) {
  V <- fit$V[[1]]
  S <- V %*% diag(fit$d[[1]][seq_len(ncol(V))]^2 / nrow(fit$index[[1]]), ncol(V)) %*% t(V)
  y <- (row - fit$center) / fit$scale
  o <- !is.na(y)
  z <- S[!o, o, drop = FALSE] %*% solve(S[o, o] + diag(fit$noise[1], sum(o)), y[o])
  guess <- z * fit$scale[!o] + fit$center[!o]
  row[!o] <- vapply(seq_along(guess), function(k) {
    candidates <- fit$values[, which(!o)[k]]
    candidates[which.min(abs(candidates - guess[k]))]
  }, numeric(1))
  row
}

test_that("predict() keeps and uses new answers that the fit's data did not hold", {
  x <- answers_with_gaps()
  fit <- vorn(x, lambda = 0.2, control = quiet_control())
  expect_false(any(fit$values[, "q2"] == 1) || any(fit$values[, "q3"] == 4))
  expect_gt(fit$rank, 0)
  new <- rbind(c(2, 1, NA, 2, NA),   # q2 = 1: below q2's candidates
               c(NA, 3, 4, NA, 5),   # q3 = 4: within q3's candidates' range
               c(7, NA, NA, 6, 6))   # q1 = 7: beyond the 1..6 scale
  colnames(new) <- colnames(x)
  labelled <- as.data.frame(new)
  labelled$q2 <- structure(as.integer(new[, "q2"]), labels = c(low = 1L, high = 6L),
                           class = c("haven_labelled", "vctrs_vctr", "integer"))
  forms <- list("matrix" = list(data = new, q1 = "q1", q2 = "q2"),
                "unnamed matrix" = list(data = unname(new), q1 = "1", q2 = "2"),
                "data frame with a labelled item" = list(data = labelled, q1 = "q1", q2 = "q2"))
  for (label in names(forms)) {
    form <- forms[[label]]
    expect_warning(filled <- predict(fit, form$data),
                   sprintf(paste0("^`newdata` has answers outside the range of their item's ",
                                  "candidates, kept and used as they are: item %s: answer 7 ",
                                  "\\(candidates 1 to 6\\); item %s: answer 1 \\(candidates 2 to ",
                                  "6\\)\\. If the fitted data lacked"), form$q1, form$q2),
                   label = label)
    expect_identical(class(filled), class(form$data), label = label)
    if (is.data.frame(filled)) expect_identical(attributes(filled$q2), attributes(labelled$q2))
    numbers <- unname(as.matrix(as.data.frame(lapply(as.data.frame(filled), unclass))))
    for (i in seq_len(nrow(new))) {
      expect_equal(numbers[i, ], unname(predicted_by_hand(fit, new[i, ])), label = label)
    }
  }
  # An answer within the range of its item's candidates passes silently.
  expect_no_warning(within <- predict(fit, new[2, , drop = FALSE]))
  expect_identical(unname(within[1, "q3"]), 4)
})

test_that("predict() reads a factor level that nobody chose in the fit's data as the fit codes it", {
  x <- as.data.frame(answers_with_gaps())
  scale <- c("never", "rarely", "sometimes", "often", "mostly", "always")
  # Nobody chose "never". Level k scores the k-th smallest of its candidates.
  x$q2 <- factor(scale[x$q2], levels = scale, ordered = TRUE)
  x$q6 <- factor(ifelse(x$q1 > 3, "yes", "no"), levels = c("yes", "no"))
  q2_scores <- c(0, 1, 2, 3, 4, 6)
  scores <- list(q1 = 1:6, q2 = q2_scores, q3 = 1:6, q4 = 1:6, q5 = 1:6, q6 = 1:2)
  fit <- vorn(x, values = scores, lambda = 0.2, control = quiet_control())
  # The same fit of the factors' scores as numbers.
  codes <- x
  codes$q2 <- q2_scores[x$q2]
  codes$q6 <- as.integer(x$q6)
  twin <- vorn(codes, values = scores, lambda = 0.2, control = quiet_control())
  expect_identical(fitted_L(twin, 1), fitted_L(fit, 1))

  new <- x[1:3, ]
  new[] <- lapply(new, function(col) replace(col, 2:3, NA))
  new$q2[2] <- "never"
  new$q6[3] <- "no"
  new_codes <- codes[1:3, ]
  new_codes[is.na(new)] <- NA
  new_codes$q2[2] <- 0
  new_codes$q6[3] <- 2L
  expect_no_warning(filled <- predict(fit, new))
  expect_identical(filled$q2[2], new$q2[2])
  by_codes <- predict(twin, new_codes)
  expect_identical(q2_scores[filled$q2], by_codes$q2)
  expect_identical(as.integer(filled$q6), by_codes$q6)
  expect_identical(filled[c("q1", "q3", "q4", "q5")], by_codes[c("q1", "q3", "q4", "q5")])

  # A factor whose levels are not the fit's cannot be read.
  new$q2 <- factor(as.character(new$q2), levels = c(scale, "n/a"), ordered = TRUE)
  expect_error(predict(fit, new), "^`newdata` column q2 must be a factor with the levels never, ")
})
