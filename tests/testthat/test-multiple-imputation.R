# vorn_mi(): imputations as mice's "mids", shaped like the data, drawn among
# the answers of each item.

test_that("imputations come back as mids with the data's columns, answers and candidates", {
  skip_if_not_installed("mice")
  x <- bfi25[1:150, 1:8]
  x$A1 <- factor(c("low", "mid", "high")[pmin(3L, (x$A1 + 1L) %/% 2L)],
                 levels = c("low", "mid", "high"), ordered = TRUE)
  x$note <- rep(c("a", NA, "c"), 50)
  x$A2[1:10] <- NA
  set.seed(2)
  imp <- suppressMessages(vorn_mi(x, m = 3, control = quiet_control(nlambda = 6)))
  expect_s3_class(imp, "mids")
  expect_equal(imp$m, 3)
  observed <- !is.na(x)
  first <- mice::complete(imp, 1)
  for (k in 1:3) {
    done <- mice::complete(imp, k)
    expect_identical(names(done), names(x))
    expect_identical(lapply(done, class), lapply(x, class))
    expect_identical(levels(done$A1), levels(x$A1))
    for (j in names(x)) {
      expect_identical(done[[j]][observed[, j]], x[[j]][observed[, j]], label = j)
    }
    expect_identical(done$note, x$note)
    for (j in names(x)[1:8]) {
      expect_true(all(as.character(done[[j]]) %in% as.character(x[[j]][!is.na(x[[j]])])), label = j)
    }
    expect_false(anyNA(done[1:8]))
  }
  # Draws differ between imputations where answers are missing.
  second <- mice::complete(imp, 2)
  expect_false(identical(first$A2, second$A2))
  pooled <- mice::pool(with(imp, lm(as.numeric(A2) ~ C1)))
  expect_s3_class(pooled, "mipo")
})

test_that("the imputations carry the relation of an item with the other items", {
  skip_if_not_installed("mice")
  # Item 1 of a rank-one scale loses half its answers where item 2 is high:
  # imputing from the other items keeps their correlation, where the item's
  # own distribution alone would flatten it.
  set.seed(4)
  n <- 400
  f <- rnorm(n)
  x <- sapply(1:6, function(j) pmin(5, pmax(1, round(3 + 1.1 * f + rnorm(n, sd = 0.7)))))
  colnames(x) <- paste0("q", 1:6)
  full_r <- cor(x[, 1], x[, 2])
  x[x[, 2] >= 4 & runif(n) < 0.6, 1] <- NA
  imp <- vorn_mi(x, m = 5, control = quiet_control())
  r <- vapply(1:5, function(k) cor(mice::complete(imp, k))[1, 2], numeric(1))
  expect_lt(abs(mean(r) - full_r), 0.08)
  expect_gt(mean(r), cor(x[, 1], x[, 2], use = "complete.obs"))
})

test_that("a fully observed covariate informs the imputations of the answers it drives", {
  skip_if_not_installed("mice")
  # Item 1 is missing mostly where the covariate z (many distinct values,
  # so a continuous column) is high, and rises with z: the observed answers'
  # mean is too low, and imputing from z and the other items restores it.
  set.seed(6)
  n <- 600
  z <- round(rnorm(n), 3)
  f <- 0.6 * z + rnorm(n, sd = 0.8)
  items <- sapply(1:5, function(j) pmin(5, pmax(1, round(3 + f + rnorm(n, sd = 0.6)))))
  x <- data.frame(items, z = z)
  names(x)[1:5] <- paste0("q", 1:5)
  full_mean <- mean(x$q1)
  x$q1[runif(n) < plogis(-1 + 1.5 * z)] <- NA
  imp <- suppressMessages(vorn_mi(x, m = 5, control = quiet_control()))
  done <- lapply(1:5, function(k) mice::complete(imp, k))
  expect_identical(done[[1]]$z, x$z)
  imputed_mean <- mean(vapply(done, function(d) mean(d$q1), numeric(1)))
  # The imputed mean's spread over seeds is about 0.03; the observed
  # answers' mean lies 0.15 below.
  expect_gt(full_mean - mean(x$q1, na.rm = TRUE), 0.15)
  expect_lt(abs(imputed_mean - full_mean), 0.08)
})

test_that("a row's missing answers draw their spread together, as the model relates them", {
  # One factor with loadings 0.9 and unique variances 0.19: given the one
  # observed answer, the two missing ones share the factor's remaining
  # uncertainty, so their normal scores correlate as the conditional
  # covariance B_M P^-1 B_M' + diag(psi_M) says.
  model <- list(mu = rep(0, 3), B = matrix(0.9, 3, 1), psi = rep(0.19, 3))
  set.seed(3)
  y <- cbind(rnorm(20000), NA, NA)
  u <- Quvera:::residual_uniforms(y, model)
  expect_true(all(is.na(u[, 1])))
  precision <- 1 + 0.81 / 0.19
  S <- matrix(0.81 / precision, 2, 2) + diag(0.19, 2)
  expect_lt(abs(cor(qnorm(u[, 2]), qnorm(u[, 3])) - cov2cor(S)[1, 2]), 0.02)
  expect_equal(c(mean(u[, 2]), var(u[, 2])), c(0.5, 1 / 12), tolerance = 0.02)
})

test_that("with many patterns the scores are drawn through the factors, related alike", {
  # Two factors, two patterns (items 3 and 4 missing, or 2 to 4), and pools
  # that raise the correlations: both draws give the same correlations and
  # uniform margins.
  model <- list(mu = rep(0, 4), B = cbind(c(0.9, 0.8, 0.7, 0.6), c(0.3, -0.4, 0.5, 0)),
                psi = c(0.2, 0.3, 0.25, 0.5))
  n <- 40000
  set.seed(6)
  y <- cbind(rnorm(n), rnorm(n), NA, NA)
  y[seq_len(n / 2), 2] <- NA
  three <- seq_len(n / 2)
  attenuation <- ifelse(is.na(y), 0.9, NA)
  draw <- function(by_factors, attenuation) {
    set.seed(7)
    Quvera:::residual_uniforms(y, model, attenuation = attenuation, by_factors = by_factors)
  }
  scores <- function(u) {
    w <- qnorm(u)
    c(cor(w[three, 2], w[three, 3]), cor(w[three, 3], w[three, 4]), cor(w[-three, 3], w[-three, 4]))
  }
  by_matrix <- draw(FALSE, attenuation)
  by_factors <- draw(TRUE, attenuation)
  expect_identical(is.na(by_factors), !is.na(y))
  expect_lt(max(abs(scores(by_factors) - scores(by_matrix))), 0.02)
  expect_equal(c(mean(by_factors[, 3]), var(by_factors[, 3])), c(0.5, 1 / 12), tolerance = 0.02)
  # Raised so far that they lose their factor structure, the correlations
  # are drawn by their matrices as before.
  strong <- ifelse(is.na(y), 0.3, NA)
  expect_identical(draw(TRUE, strong), draw(FALSE, strong))
})

test_that("answers drawn from donor pools relate as the model relates their missing values", {
  # Five donors, all in the pool: its factor is the correlation of a normal
  # score with the answer picked at its quantile.
  answers <- c(1, 2, 2, 3, 5)
  table <- list(sorted = as.double(1:5), answers = answers)
  factor <- Quvera:::match_donors(list(targets = 3, donors = 5L, seed = 0.5), table)
  set.seed(5)
  w <- rnorm(1e5)
  expect_equal(factor, cor(w, answers[ceiling(pnorm(w) * 5)]), tolerance = 0.01)
  # The model of the test above, every pool holding the answers 1 to 5: the
  # two answers drawn for a row correlate as the missing values do (0.45),
  # where normal scores at that correlation would give answers correlating
  # about 0.40.
  model <- list(mu = rep(0, 3), B = matrix(0.9, 3, 1), psi = rep(0.19, 3))
  n <- 20000
  y <- cbind(rnorm(n), NA, NA)
  tables <- rep(list(list(sorted = as.double(1:5), answers = as.double(1:5))), 3)
  pool <- list(rows = seq_len(n), targets = rep(3, n), donors = 5L, seed = 0.25)
  attenuation <- Quvera:::pool_attenuation(list(NULL, pool, pool), tables, c(n, 3L))
  precision <- 1 + 0.81 / 0.19
  target <- (0.81 / precision) / (0.81 / precision + 0.19)
  drawn <- function(u) cor(ceiling(u[, 2] * 5), ceiling(u[, 3] * 5))
  expect_lt(abs(drawn(Quvera:::residual_uniforms(y, model, attenuation = attenuation)) - target),
            0.02)
  expect_lt(drawn(Quvera:::residual_uniforms(y, model)), target - 0.03)
})

test_that("the factors' posterior follows its formula row by row, whatever the patterns", {
  # Ranks 1, 3 and 6 with many patterns, and a row without an answer.
  set.seed(4)
  for (r in c(1L, 3L, 6L)) {
    n <- 60L
    p <- 8L
    y <- matrix(rnorm(n * p), n, p)
    y[sample(n * p, n * p / 4)] <- NA
    y[7, ] <- NA
    model <- list(mu = rnorm(p), B = matrix(rnorm(p * r), p, r), psi = runif(p, 0.2, 1))
    groups <- Quvera:::pattern_groups(is.na(y))
    post <- Quvera:::factor_posterior(y, model, groups)
    cov <- post$cov[Quvera:::group_labels(groups, n), , drop = FALSE]
    expected_cov <- expected_mean <- NULL
    for (i in seq_len(n)) {
      o <- !is.na(y[i, ])
      Bo <- model$B[o, , drop = FALSE]
      C <- solve(diag(1, r) + crossprod(Bo, Bo / model$psi[o]))
      expected_cov <- rbind(expected_cov, as.vector(C))
      expected_mean <- rbind(expected_mean,
                             as.vector(C %*% crossprod(Bo, (y[i, o] - model$mu[o]) / model$psi[o])))
    }
    expect_equal(cov, expected_cov, tolerance = 1e-12)
    expect_equal(post$mean, expected_mean, tolerance = 1e-12)
  }
})

test_that("a donor is picked at the quantile its uniform number gives", {
  # Three targets at 2.0; the donors' predictions 1.9 .. 2.1 are the five
  # nearest, with answers 5, 1, 3, 4, 2 in prediction order.
  table <- list(sorted = c(0, 1.9, 1.95, 2, 2.05, 2.1, 4), answers = c(9, 5, 1, 3, 4, 2, 9))
  pool <- list(targets = rep(2, 3), donors = 5L, seed = 0.1)
  expect_identical(Quvera:::match_donors(pool, table, c(0.01, 0.5, 0.99)), c(1, 3, 5))
  # More donors than there are: every donor is in the pool.
  few <- list(sorted = c(1, 2), answers = c(7, 8))
  expect_identical(Quvera:::match_donors(list(targets = c(0, 5), donors = 10L, seed = 0.1), few,
                                         c(0.2, 0.9)), c(7, 8))
  # Of donors at equal distance, those that do not all fit are taken at
  # random, the same for a seed each time the pools are built.
  tied <- list(sorted = c(1, 2, 3), answers = c(1, 2, 4))
  many <- list(targets = rep(2, 4000), donors = 2L, seed = 0.7)
  top <- Quvera:::match_donors(many, tied, rep(0.99, 4000))
  expect_identical(Quvera:::match_donors(many, tied, rep(0.99, 4000)), top)
  expect_setequal(unique(top), c(2, 4))
  expect_equal(mean(top == 4), 0.5, tolerance = 0.05)
})

test_that("bad input to vorn_mi() is refused with a message naming it", {
  skip_if_not_installed("mice")
  x <- small_ratings(40, 1:5)
  set.seed(1)
  cases <- list(
    list(quote(vorn_mi(x, m = 1)), "`m` must be a whole number of at least 2, not 1"),
    list(quote(vorn_mi(x, m = 2.5)), "`m` must be a whole number of at least 2, not 2.5"),
    list(quote(vorn_mi(x, m = NA)), "`m` must be a whole number of at least 2, not NA"),
    list(quote(vorn_mi(x, donors = 0)), "`donors` must be a whole number of at least 1"),
    list(quote(vorn_mi(x, fit = "fit")), "`fit` must be a fit from vorn_cv\\(\\) or vorn\\(\\)"),
    list(quote(vorn_mi(x, nfactors = -1)), "`nfactors` must be a whole number of at least 0"),
    list(quote(vorn_mi(x, nfactors = 9)), "`nfactors` must be at most 2: a factor model of 5 columns"),
    list(quote(vorn_mi(x, nfold = 3)),
         "does not take `nfold`; its arguments are `data`, `m`, `fit`, `donors`, `nfactors`"),
    list(quote(vorn_mi(x[1, , drop = FALSE])), "`data` must have at least 2 rows"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  fit <- vorn(x, lambda = 0.2, control = quiet_control())
  expect_error(vorn_mi(x[-1, ], fit = fit), "`fit` must be a fit of `data` itself")
  expect_error(vorn_mi(x, fit = fit, exclude = 1), "either `fit` or the settings")
  imp <- vorn_mi(x, m = 2, fit = fit)
  expect_error(vorn_mi(imp), "already a set of imputations \\(a \"mids\" object\\)")
})

test_that("data without a missing answer come back m times, with a message", {
  skip_if_not_installed("mice")
  x <- bfi25[1:40, 1:5]
  x[is.na(x)] <- 3L
  expect_message(imp <- vorn_mi(x, m = 2, fit = vorn(x, lambda = 0.2, control = quiet_control())),
                 paste("no missing answer in its modelled columns;",
                       "each of the 2 imputations is `data` itself"))
  # mice's complete() numbers the rows.
  expect_equal(mice::complete(imp, 2), x, ignore_attr = "row.names")
})
