# A fit too large for the memory is refused before it starts, and a worker
# process that dies is an error, not a missing fold.

test_that("a fit needing more memory than is available is refused, saying how much", {
  x <- small_ratings(60, 1:6)
  cells <- length(x)
  old <- options(quvera.memory_limit = 1000)
  on.exit(options(old))
  expect_error(vorn(x, control = quiet_control()),
               "needs about .* more than the 1000 bytes available")
  expect_error(vorn_cv(x, nfolds = 3, lambda = c(0.5, 0.2), control = quiet_control(cores = 1)),
               "needs about .* of memory \\(a 60 x 6 matrix, 1 job at a time")
  # The comparison of models fits the latent model first, holding every
  # fold's problem in this process.
  expect_error(vorn_cv(x, nfolds = 3, control = quiet_control(cores = 1)),
               "4 jobs at a time, each holding its observed cells")
  # Jobs side by side need room for each, and the message points at the
  # cores: forked jobs two at a time, and on threads every fold with the
  # refit.
  options(quvera.fork_min_cells = 0, quvera.thread_max_cells = 0,
          quvera.memory_limit = Quvera:::memory_needed(cells, 1) + 1)
  expect_error(vorn_cv(x, nfolds = 3, lambda = c(0.5, 0.2), control = quiet_control(cores = 2)),
               "2 jobs at a time.*fewer cores")
  options(quvera.thread_max_cells = cells)
  expect_error(vorn_cv(x, nfolds = 3, lambda = c(0.5, 0.2), control = quiet_control(cores = 2)),
               "4 jobs at a time.*fewer cores")
  set.seed(1)
  expect_s3_class(vorn_cv(x, nfolds = 3, lambda = c(0.5, 0.2),
                          control = quiet_control(cores = 1)), "vorn_cv")
})

test_that("imputations needing more memory than is available are refused before the work", {
  skip_if_not_installed("mice")
  x <- small_ratings(60, 1:6)
  old <- options(quvera.memory_limit = 1000)
  on.exit(options(old))
  expect_error(vorn_mi(x, m = 2, control = quiet_control(cores = 1)),
               "2 imputations need about .* 1 draw at a time, .* more than the 1000 bytes")
  # Draws forked side by side need room for each.
  one_draw <- Quvera:::memory_needed_mi(dim(x), 2, 1L)
  options(quvera.fork_min_cells = 0, quvera.memory_limit = one_draw + 1)
  expect_error(vorn_mi(x, m = 2, control = quiet_control(cores = 2)),
               "2 draws at a time.*fewer cores")
  set.seed(1)
  expect_s3_class(vorn_mi(x, m = 2, control = quiet_control(cores = 1)), "mids")
})

test_that("memory sizes read as people write them", {
  cases <- list(c(512, "512 bytes"), c(2048, "2.0 kB"), c(3.5 * 2^30, "3.5 GB"))
  for (case in cases) expect_identical(Quvera:::format_bytes(as.numeric(case[[1]])), case[[2]])
})

test_that("a forked worker that dies makes cross-validation stop with an error", {
  skip_on_os("windows")
  x <- small_ratings(60, 1:6)
  old <- options(quvera.fork_min_cells = 0, quvera.thread_max_cells = 0, quvera.kill_job = 2L)
  on.exit(options(old))
  set.seed(1)
  expect_error(vorn_cv(x, nfolds = 3, lambda = c(0.5, 0.2), control = quiet_control(cores = 2)),
               "worker process of job 2 ended without a result")
})

test_that("by default the cores are those this process may run on", {
  skip_if(is.null(parallel::mcaffinity()), "the platform sets no CPU affinity")
  out <- run_in_fresh_r(c("invisible(parallel::mcaffinity(1L))", "options(mc.cores = NULL)",
                          "cat(Quvera::vorn_control()$cores)"))
  expect_identical(out, "1")
})

test_that("under R CMD check's limit on cores the default is the two it allows", {
  out <- run_in_fresh_r(c("options(mc.cores = 6L)", "Sys.setenv(`_R_CHECK_LIMIT_CORES_` = 'TRUE')",
                          "a <- Quvera::vorn_control()$cores",
                          "Sys.setenv(`_R_CHECK_LIMIT_CORES_` = 'false')",
                          "cat(a, Quvera::vorn_control()$cores)"))
  expect_identical(out, "2 6")
})
