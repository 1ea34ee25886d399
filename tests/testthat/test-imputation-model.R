# The factor model behind vorn_mi(): its likelihood, the choice of its
# number of factors, and how the choice is reported.

simulated_factors <- function(n, p, k, missing_share = 0.2, seed = 1) {
  set.seed(seed)
  B <- matrix(0, p, k)
  B[cbind(seq_len(p), rep_len(seq_len(k), p))] <- 0.8
  y <- matrix(rnorm(n * k), n, k) %*% t(B) + matrix(rnorm(n * p, sd = 0.6), n, p)
  y[sample(n * p, round(missing_share * n * p))] <- NA
  y
}

test_that("the factor model's log-likelihood is the sum of the rows' normal densities", {
  set.seed(2)
  for (r in c(0L, 1L, 3L)) {
    n <- 40L
    p <- 7L
    y <- matrix(rnorm(n * p), n, p)
    y[sample(n * p, 60)] <- NA
    y[5, ] <- NA
    model <- list(mu = rnorm(p), B = matrix(rnorm(p * r), p, r), psi = runif(p, 0.3, 1.2))
    direct <- sum(vapply(seq_len(n), function(i) {
      o <- which(!is.na(y[i, ]))
      if (length(o) == 0L) return(0)
      S <- tcrossprod(model$B[o, , drop = FALSE]) + diag(model$psi[o], length(o))
      e <- y[i, o] - model$mu[o]
      -0.5 * (length(o) * log(2 * pi) + determinant(S)$modulus + sum(e * solve(S, e)))
    }, numeric(1)))
    groups <- Quvera:::pattern_groups(is.na(y))
    expect_equal(Quvera:::factor_loglik(y, model, groups), direct, tolerance = 1e-10,
                 label = sprintf("rank %d", r))
  }
})

test_that("EM raises the likelihood each round, and row weights act as copied rows", {
  y <- simulated_factors(300, 8, 2, missing_share = 0.25, seed = 3)
  cells <- Quvera:::observed_cells(y)
  groups <- Quvera:::pattern_groups(is.na(y))
  model <- list(mu = rep(0, 8), B = cbind(seq(0.1, 0.8, by = 0.1), 0.3), psi = rep(1, 8))
  loglik <- Quvera:::factor_loglik(y, model, groups)
  for (round in 1:6) {
    model <- Quvera:::factor_em(cells, model, iterations = 1L)
    loglik <- c(loglik, Quvera:::factor_loglik(y, model, groups))
  }
  expect_true(all(diff(loglik) > 0))
  # A bootstrap sample: its rows' counts as weights, or the rows themselves.
  rows <- sample.int(300, replace = TRUE)
  copied <- Quvera:::factor_em(Quvera:::observed_cells(y[rows, ]), model, iterations = 5L)
  weighted <- Quvera:::factor_em(cells, model, iterations = 5L, weight = tabulate(rows, 300))
  expect_equal(weighted, copied, tolerance = 1e-10)
  # Without factors: each item's mean and variance (divided by its count).
  alone <- Quvera:::factor_em(cells, list(mu = rep(0, 8), B = matrix(0, 8, 0), psi = rep(1, 8)))
  expect_equal(alone$mu, colMeans(y, na.rm = TRUE), tolerance = 1e-12)
  expect_equal(alone$psi, colMeans(y^2, na.rm = TRUE) - colMeans(y, na.rm = TRUE)^2,
               tolerance = 1e-10)
})

test_that("the number of factors is chosen by BIC and can be set", {
  cases <- list(c(n = 600, p = 12, k = 2), c(n = 800, p = 15, k = 3), c(n = 400, p = 9, k = 1))
  for (case in cases) {
    y <- simulated_factors(case[["n"]], case[["p"]], case[["k"]])
    groups <- Quvera:::pattern_groups(is.na(y))
    chosen <- Quvera:::choose_factor_model(y, groups)
    label <- sprintf("%d factors of %d items", case[["k"]], case[["p"]])
    best <- chosen$criterion$nfactors[which.min(chosen$criterion$bic)]
    expect_identical(best, as.integer(case[["k"]]), label = label)
    # One factor more than the best, which the search went past.
    expect_identical(chosen$nfactors, best + 1L, label = label)
    expect_identical(chosen$chosen_by, "BIC")
    expect_identical(ncol(chosen$model$B), chosen$nfactors)
    expect_gte(max(chosen$criterion$nfactors), best + 2L)
    set <- Quvera:::choose_factor_model(y, groups, count = 4L)
    expect_identical(c(set$nfactors, ncol(set$model$B)), c(4L, 4L))
    expect_identical(set$chosen_by, "nfactors")
    # Counts compared on a sample of the rows: the same choice, and the
    # chosen model then fitted to every row.
    set.seed(9)
    sampled <- Quvera:::choose_factor_model(y, groups, search_rows = case[["n"]] / 2)
    expect_identical(sampled$nfactors, chosen$nfactors, label = label)
    # (Its extra factor is weakly determined: the likelihood, not the
    # loadings, is compared.)
    loglik <- function(model) Quvera:::factor_loglik(y, model, groups)
    expect_lt(abs(loglik(sampled$model) / loglik(chosen$model) - 1), 1e-3, label = label)
  }
})

test_that("vorn_mi() says which factor model it used and why", {
  skip_if_not_installed("mice")
  y <- simulated_factors(300, 8, 2, seed = 3)
  x <- as.data.frame(round(pmin(pmax(y + 3, 1), 5)))
  set.seed(1)
  imp <- vorn_mi(x, m = 2)
  expect_identical(imp$vorn$nfactors, 3L)
  expect_output(print(imp), "with 3 factors \\(one more than the least BIC of 0 to")
  set.seed(1)
  one <- vorn_mi(x, m = 2, nfactors = 1)
  expect_identical(one$vorn$nfactors, 1L)
  expect_output(print(one), "1 factor \\(as `nfactors` asked\\)")
})

test_that("rows are grouped by their pattern of missing answers, empty shapes included", {
  # The reference: one text label per row, split in the labels' order.
  by_labels <- function(missing) {
    labels <- if (ncol(missing) == 0L) rep("", nrow(missing)) else
      do.call(paste0, lapply(seq_len(ncol(missing)), function(j) ifelse(missing[, j], "1", "0")))
    unname(split(seq_len(nrow(missing)), labels))
  }
  set.seed(11)
  shapes <- list(c(40, 5), c(7, 1), c(6, 0), c(0, 4), c(0, 0))
  for (shape in shapes) {
    missing <- matrix(runif(prod(shape)) < 0.3, shape[1], shape[2])
    expect_identical(Quvera:::pattern_groups(missing), by_labels(missing),
                     label = sprintf("%d x %d", shape[1], shape[2]))
  }
})
