# Folds and imputations give the same results wherever they run: in this
# process, in forked processes, or on a future plan that the user set.

# Two workers on this machine that see this process's libraries.
with_cluster_plan <- function(expr) {
  workers <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(workers), add = TRUE)
  old <- future::plan(future::cluster, workers = workers)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expr
}

test_that("cross-validation and imputations are the same in one process, forked and on a cluster plan", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("parallelly")
  skip_if_not_installed("mice")
  skip_on_cran()
  x <- small_ratings(80, 1:8)
  run <- function(cores) {
    set.seed(9)
    control <- quiet_control(cores = cores)
    cv <- vorn_cv(x, nfolds = 3, lambda = c(0.6, 0.3, 0.15), control = control)
    imp <- vorn_mi(x, m = 2, fit = cv)
    # The latent model's paths step together on threads, or as jobs on a plan.
    latent <- vorn_cv(x, nfolds = 3, control = quiet_control(cores = cores, solver = "latent"))
    list(cv = cv[c("cv", "index")], imp = imp$imp,
         latent = list(latent$cv, latent$coverage, latent$calibration, complete(latent)),
         after = stats::runif(1))
  }
  one <- run(1)
  expect_identical(run(2), one) # folds on threads
  old <- options(quvera.fork_min_cells = 0, quvera.thread_max_cells = 0)
  on.exit(options(old))
  expect_identical(run(2), one)
  options(old)
  expect_identical(with_cluster_plan(run(1)), one)
})

test_that("folds on threads give the whole fit of folds one after another", {
  # The default path, where folds stop early at different values and the
  # refit must stop with the first of them.
  x <- as.matrix(bfi25[1:400, ])
  fit <- function(cores) {
    set.seed(3)
    cv <- vorn_cv(x, control = quiet_control(cores = cores, solver = "admm"))
    cv$call <- NULL
    cv$control$cores <- NULL
    cv
  }
  one <- fit(1)
  expect_lt(nrow(one$cv), 12L)
  # The same completions, scores and choices; singular values and
  # objectives may differ in their last bits, as BLAS sums in an order that
  # can depend on where the memory lies.
  expect_equal(fit(2), one, tolerance = 1e-12)
})

test_that("the penalty scale does not depend on the number of BLAS threads", {
  set.seed(8)
  x <- matrix(sample(-2:2, 3000 * 57, replace = TRUE), 3000)
  x[sample(length(x), 0.2 * length(x))] <- NA
  scale_on <- function(threads) {
    before <- .Call(Quvera:::`_Quvera_blas_threads`, threads)
    on.exit(if (!is.na(before)) .Call(Quvera:::`_Quvera_blas_threads`, before))
    Quvera:::penalty_scale(x, "pseudo_huber", 0.5)
  }
  expect_identical(scale_on(2L), scale_on(1L))
})
