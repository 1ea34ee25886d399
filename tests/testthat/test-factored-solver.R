# The factored solver: it solves the convex problem it states, its
# completions are candidates, it gives the same results wherever its jobs
# run, and what it ships to a worker is the observed cells, not the data
# matrix.

factored <- function(...) quiet_control(solver = "factored", ...)

# A rank-2 questionnaire on 1..5 with a fifth of the answers missing.
low_rank_ratings <- function(n = 120, p = 12, seed = 3, missing = 0.2) {
  set.seed(seed)
  scores <- matrix(stats::rnorm(n * 2), n, 2) %*% matrix(stats::rnorm(2 * p), 2, p)
  x <- pmin(pmax(round(3 + scores + stats::rnorm(n * p, sd = 0.7)), 1), 5)
  x[sample(length(x), round(missing * length(x)))] <- NA
  x
}

test_that("a factored run reaches the minimum of the penalised pseudo-Huber loss", {
  x <- low_rank_ratings()
  control <- factored(conv_tol = 1e-9, max_iter = 5000L)
  center <- colMeans(x, na.rm = TRUE)
  cells <- Quvera:::observed_cells(x)
  problem <- Quvera:::cell_problem(cells, matrix(1:5, 5, ncol(x)), 0.5, control,
                                   rep(FALSE, ncol(x)))
  path <- Quvera:::fit_path_factored(cells, problem, c(1, 0.5), control)
  z <- path$U[[2]] %*% (path$d[[2]] * t(path$V[[2]]))
  # Plain proximal gradient on the dense matrix, the loss's curvature
  # being at most 1.
  lambda <- 0.5 * problem$d_max
  xc <- sweep(x, 2, center)
  obs <- !is.na(x)
  ref <- matrix(0, nrow(x), ncol(x))
  for (it in 1:5000) {
    r <- (xc - ref)[obs]
    step <- matrix(0, nrow(x), ncol(x))
    step[obs] <- r / sqrt(1 + (r / 0.5)^2)
    s <- svd(ref + step)
    d <- pmax(s$d - lambda, 0)
    ref <- s$u %*% (d * t(s$v))
  }
  expect_lte(sum(d > 0), 4L)
  expect_equal(path$rank[[1]], 0L)
  expect_equal(z, ref, tolerance = 1e-5)
  objective <- sum(0.25 * (sqrt(1 + ((xc - ref)[obs] / 0.5)^2) - 1)) + lambda * sum(d)
  expect_equal(path$objective[2], objective, tolerance = 1e-7)
})

test_that("factored fits complete with candidates and keep the observed answers", {
  x <- low_rank_ratings()
  x[7, ] <- NA
  x[, 3] <- ifelse(is.na(x[, 3]), NA, 2 * x[, 3])
  set.seed(2)
  cv <- vorn_cv(x, nfolds = 3, control = factored())
  expect_identical(cv$solver, "factored")
  expect_true(cv$relax %in% c(0, 0.5, 1))
  filled <- complete(cv)
  expect_false(anyNA(filled))
  expect_identical(filled[!is.na(x)], x[!is.na(x)])
  for (j in seq_len(ncol(x))) expect_true(all(filled[, j] %in% unique(x[!is.na(x[, j]), j])))
  # The estimate is better than each item's median.
  truth <- low_rank_ratings(missing = 0)
  hidden <- is.na(x)
  medians <- matrix(apply(x, 2, stats::median, na.rm = TRUE), nrow(x), ncol(x), byrow = TRUE)
  truth[, 3] <- 2 * truth[, 3]
  expect_lt(mean(abs(filled - truth)[hidden]), mean(abs(medians - truth)[hidden]))
  # predict() reads the stored factors: new rows come back completed with
  # candidates, their answers kept.
  new_rows <- predict(cv, x[1:5, ])
  expect_identical(new_rows[!is.na(x[1:5, ])], x[1:5, ][!is.na(x[1:5, ])])
  expect_false(anyNA(new_rows))
})

test_that("complete() fills from the factors as the fitted matrix does, in every container", {
  x <- low_rank_ratings()
  x[5, 2] <- NA
  as_integer <- x
  storage.mode(as_integer) <- "integer"
  df <- as.data.frame(x)
  df$V2 <- factor(df$V2, levels = 1:5, labels = letters[1:5], ordered = TRUE)
  hidden <- is.na(x)
  for (data in list(x, as_integer, df)) {
    fit <- vorn(data, lambda = 0.3, control = factored())
    filled <- complete(fit)
    L <- fitted(fit)
    expect_identical(class(filled), class(data))
    expect_identical(typeof(unlist(filled)), typeof(unlist(data)))
    codes <- function(m) vapply(seq_len(ncol(x)), function(j) as.numeric(m[, j]), numeric(nrow(x)))
    expect_identical(codes(filled)[hidden], codes(L)[hidden])
    expect_identical(codes(filled)[!hidden], codes(data)[!hidden])
  }
})

test_that("the factored solver is chosen for large data and refused for other losses", {
  control <- quiet_control()
  expect_identical(Quvera:::choose_solver(control, "pseudo_huber", 1e6), "factored")
  expect_identical(Quvera:::choose_solver(control, "pseudo_huber", 1e6 - 1), "admm")
  expect_identical(Quvera:::choose_solver(control, "truncated", 1e7), "admm")
  expect_identical(Quvera:::choose_solver(quiet_control(solver = "admm"), "pseudo_huber", 1e7),
                   "admm")
  expect_error(vorn(small_ratings(), loss = "absolute", control = factored()),
               "factored solver fits the \"pseudo_huber\" loss only")
  expect_error(vorn_control(solver = "als"), "`solver` must be one of \"auto\"")
})

test_that("factored cross-validation is the same in one process, forked and on a cluster", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("parallelly")
  skip_on_cran()
  x <- low_rank_ratings()
  run <- function(cores) {
    set.seed(4)
    cv <- vorn_cv(x, nfolds = 3, control = factored(cores = cores))
    # Forked, the refit runs beside the third fold and is cut to where the
    # folds reached: the whole fit must match, not only the chosen values.
    c(unclass(cv)[c("cv", "relax", "lambda", "U", "V", "d", "rank", "nb_iter", "converged",
                    "objective")], after = stats::runif(1))
  }
  one <- run(1)
  old <- options(quvera.fork_min_cells = 0)
  on.exit(options(old))
  expect_identical(run(2), one)
  options(old)
  workers <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(workers), add = TRUE)
  plan <- future::plan(future::cluster, workers = workers)
  on.exit(future::plan(plan), add = TRUE, after = FALSE)
  expect_identical(run(1), one)
})

test_that("a fold's job carries the observed cells, not the data matrix", {
  x <- matrix(as.double(sample(1:5, 2e4 * 50, replace = TRUE)), 2e4, 50)
  x[sample(length(x), 0.8 * length(x))] <- NA
  cells <- Quvera:::observed_cells(x)
  fold <- sample(0:5, length(cells$value), replace = TRUE)
  columns <- list(values = matrix(1:5, 5, 50), continuous = rep(FALSE, 50))
  job <- Quvera:::factored_fold_job(cells, fold, 1L, columns, 0.5, c(1, 0.5), factored(), "")
  shipped <- length(serialize(job, NULL))
  expect_lt(shipped, 0.5 * length(serialize(x, NULL)))
  expect_setequal(ls(environment(job)),
                  c("cells", "cell_fold", "f", "columns", "loss_const", "lambda", "control",
                    "what"))
})

test_that("a fit too large for memory is refused before its data are read", {
  x <- matrix(NA_real_, 2e5, 10)
  x[1, ] <- 1
  old <- options(quvera.memory_limit = 1e6)
  on.exit(options(old))
  # Unreadable values would be an error of their own, later.
  x[2, 1] <- Inf
  expect_error(vorn_cv(x, control = quiet_control()), "needs about .* more than the 976.6 kB")
  expect_error(vorn(x, control = quiet_control(solver = "admm")),
               "needs about .*each holding 16 copies of it")
})
