# The interface's runs share the routine's iteration: with the stopping test
# out of reach and no ceiling on rho, both perform the same max_iter
# iterations, under every loss. The interface decomposes through A'A, so the
# two agree up to rounding.

# The interface's routine on the arguments of a call of the registered one,
# with no stopping test and no ceiling on rho.
interface_fit <- function(args, loss_const = args$loss_const, rho_max = Inf) {
  .Call(Quvera:::`_Quvera_vorn_fit`, args$x, args$idx_NA, args$idx_observed, args$values,
        args$lambda * args$d_max, args$rank_max, args$svd_tol, args$loss, loss_const,
        args$delta, args$mu, args$conv_tol, args$max_iter, rho_max, logical(0), args$L,
        args$Theta)
}

test_that("the interface's run repeats the routine's iterations", {
  problem <- rating_problem(12, 5)
  for (loss in c("absolute", "truncated", "pseudo_huber")) {
    settings <- list(lambda = 0.5, d_max = 10, rank_max = 3, svd_tol = 1e-6, loss = loss,
                     delta = 1.1, mu = 1, conv_tol = 0, max_iter = 7L)
    args <- do.call(native_args, c(list(problem), settings))
    native <- do.call(native_fit, c(list(problem), settings))
    fit <- interface_fit(args)
    expect_identical(fit$L, native$L, label = loss)
    expect_equal(fit$Theta, native$Theta, tolerance = 1e-9, label = loss)
    expect_equal(fit$objective, native$objective, tolerance = 1e-9, label = loss)
    expect_identical(fit$nb_iter, 7L, label = loss)
    expect_equal(fit$rho, 1.1^7, label = loss)
    # Z's singular values and vectors rebuild the routine's Z.
    expect_equal(fit$V %*% diag(fit$d^2, length(fit$d)) %*% t(fit$V),
                 crossprod(native$Z), tolerance = 1e-8, label = loss)
  }
})

test_that("a loss constant per column equals the shared constant when all are equal", {
  args <- native_args(rating_problem(12, 5), loss = "pseudo_huber", lambda = 0.5, d_max = 10,
                      rank_max = 3, delta = 1.5, mu = 0.1, conv_tol = 1e-4, max_iter = 50L)
  expect_identical(interface_fit(args, rep(0.7, 5), 1e8), interface_fit(args, 0.7, 1e8))
  expect_error(interface_fit(args, c(0.7, 0.7), 1e8), "one value or one per column")
})

test_that("the interface's routine is the run with the interface's options", {
  problem <- rating_problem(12, 5)
  settings <- list(lambda = 0.3, d_max = 10, rank_max = 3, svd_tol = 1e-6, loss = "truncated",
                   loss_const = 0.8, delta = 1.5, mu = 0.1, conv_tol = 1e-4, max_iter = 60L)
  args <- do.call(native_args, c(list(problem), settings))
  fit <- interface_fit(args, rho_max = 1e8)
  interface <- list(method = "gram", stop = "stable", tabulate_losses = TRUE,
                    check_interrupt = TRUE)
  for (options in list(list(), interface)) {
    run <- do.call(run_fit, c(list(problem), settings, list(rho_max = 1e8, options = options)))
    expect_identical(names(run), c(names(fit), "Z"))
    expect_identical(run[names(fit)], fit)
  }
  # Losses looked up per column are the losses computed cell by cell.
  computed <- do.call(run_fit, c(list(problem), settings,
                                 list(rho_max = 1e8, options = list(tabulate_losses = FALSE))))
  expect_identical(computed[names(fit)], fit)
})

test_that("the run's options are checked by name and value", {
  problem <- rating_problem(6, 4)
  bad_options <- list(
    list(options = list(method = "fast"),
         message = "method must be \"auto\", \"exact\", \"truncated\" or \"gram\""),
    list(options = list(stop = "never"), message = "stop must be \"objective\" or \"stable\""),
    list(options = list(tabulate_losses = NA), message = "tabulate_losses must be TRUE or FALSE"),
    list(options = list(check_interrupt = 1), message = "check_interrupt must be TRUE or FALSE"),
    list(options = list(rho_max = 10), message = "unknown option \"rho_max\""),
    list(options = list("gram"), message = "options must be a named list"),
    list(options = "gram", message = "options must be a list"))
  for (case in bad_options) {
    err <- native_error(run_fit(problem, options = case$options))
    expect_identical(conditionMessage(err), case$message)
    expect_identical(class(err), native_error_class("std::invalid_argument"))
  }
})

test_that("a path session repeats single runs chained by hand, and a closed one is an error", {
  problem <- rating_problem(15, 6)
  args <- native_args(problem, rank_max = 4, svd_tol = 1e-6, loss = "pseudo_huber",
                      delta = 1.5, mu = 0.03, conv_tol = 1e-3, max_iter = 200L)
  penalties <- c(0.6, 0.3, 0.1) * args$d_max
  session <- .Call(Quvera:::`_Quvera_path_start`, args$x, args$idx_NA, args$idx_observed,
                   args$values, args$rank_max, args$svd_tol, args$loss, args$loss_const,
                   args$delta, args$mu, args$conv_tol, args$max_iter, 1e8, logical(0),
                   args$L, args$Theta)
  L <- args$L
  Theta <- args$Theta
  for (penalty in penalties) {
    single <- .Call(Quvera:::`_Quvera_vorn_fit`, args$x, args$idx_NA, args$idx_observed,
                    args$values, penalty, args$rank_max, args$svd_tol, args$loss,
                    args$loss_const, args$delta, args$mu, args$conv_tol, args$max_iter, 1e8,
                    logical(0), L, Theta)
    L <- single$L
    Theta <- single$Theta * (args$mu / single$rho)
    run <- .Call(Quvera:::`_Quvera_path_run`, session, penalty)
    expect_identical(run[c("L", "objective", "converged", "nb_iter", "rho", "d", "V")],
                     single[c("L", "objective", "converged", "nb_iter", "rho", "d", "V")])
    expect_true(run$finite)
  }
  # Saved and restored, or closed, a session has no native side left.
  restored <- unserialize(serialize(session, NULL))
  expect_error(.Call(Quvera:::`_Quvera_path_run`, restored, 1), "path session is gone")
  .Call(Quvera:::`_Quvera_path_end`, session)
  .Call(Quvera:::`_Quvera_path_end`, session)
  expect_error(.Call(Quvera:::`_Quvera_path_run`, session, 1), "path session is gone")
})

test_that("sessions run side by side on threads repeat their runs alone", {
  problem <- rating_problem(15, 6)
  args <- native_args(problem, rank_max = 4, svd_tol = 1e-6, loss = "pseudo_huber",
                      delta = 1.5, mu = 0.03, conv_tol = 1e-3, max_iter = 200L)
  open_session <- function() {
    session <- .Call(Quvera:::`_Quvera_path_start`, args$x, args$idx_NA, args$idx_observed,
                     args$values, args$rank_max, args$svd_tol, args$loss, args$loss_const,
                     args$delta, args$mu, args$conv_tol, args$max_iter, 1e8, logical(0),
                     args$L, args$Theta)
    session
  }
  together <- list(open_session(), open_session(), open_session())
  alone <- list(open_session(), open_session(), open_session())
  # Each session on its own penalty path.
  paths <- list(c(0.6, 0.3, 0.1), c(0.5, 0.2, 0.05), c(0.7, 0.4, 0.3)) # nolint
  for (i in 1:3) {
    penalties <- vapply(paths, `[`, numeric(1), i) * args$d_max
    runs <- .Call(Quvera:::`_Quvera_path_run_together`, together, penalties, 2L)
    for (s in 1:3) {
      expect_identical(runs[[s]], .Call(Quvera:::`_Quvera_path_run`, alone[[s]], penalties[s]))
    }
  }
  one <- together[[1]]
  run <- function(sessions, penalties, threads = 2L) {
    .Call(Quvera:::`_Quvera_path_run_together`, sessions, penalties, threads)
  }
  expect_error(run(list(one, one), c(1, 1)), "a session may run only once at a time")
  expect_error(run(list(one), c(1, 1)), "penalties must hold one value per session")
  expect_error(run(list(one), 1, 0L), "threads must be at least 1")
  expect_error(run(one, 1), "sessions must be a list")
  for (s in c(together, alone)) .Call(Quvera:::`_Quvera_path_end`, s)
  expect_error(run(list(one), 1), "path session is gone")
})

test_that("a session's candidate rows and hidden-cell scores match its L read in R", {
  problem <- rating_problem(15, 6)
  args <- native_args(problem, rank_max = 4, svd_tol = 1e-6, loss = "pseudo_huber",
                      delta = 1.5, mu = 0.03, conv_tol = 1e-3, max_iter = 200L)
  open_session <- function() {
    .Call(Quvera:::`_Quvera_path_start`, args$x, args$idx_NA, args$idx_observed,
          args$values, args$rank_max, args$svd_tol, args$loss, args$loss_const,
          args$delta, args$mu, args$conv_tol, args$max_iter, 1e8, logical(0), args$L,
          args$Theta)
  }
  plain <- open_session()
  told <- open_session()
  on.exit(for (s in list(plain, told)) .Call(Quvera:::`_Quvera_path_end`, s))
  # Two rows of the whole data have no answer (they sit between the
  # session's rows) and take `empty`.
  n <- nrow(args$x) + 2L
  rows <- c(1:7, 0L, 8:nrow(args$x), 0L)
  empty <- args$values[2, ]
  set.seed(3)
  hidden <- sort(sample(n * ncol(args$x), 25))
  truth <- sample(1:5, 25, replace = TRUE)
  scale <- runif(25, 0.5, 2)
  center <- runif(25, -1, 1)
  .Call(Quvera:::`_Quvera_path_output`, told, rows, empty, TRUE, as.double(hidden - 1),
        as.double(truth), scale, center)
  for (penalty in c(0.6, 0.1) * args$d_max) {
    L <- .Call(Quvera:::`_Quvera_path_run`, plain, penalty)$L
    run <- .Call(Quvera:::`_Quvera_path_run`, told, penalty)
    full <- matrix(empty, n, ncol(L), byrow = TRUE)
    full[rows > 0, ] <- L
    index <- vapply(seq_len(ncol(L)), function(j) match(full[, j], args$values[, j]),
                    integer(n))
    expect_identical(run$index, matrix(as.raw(index), n))
    completed <- full[hidden] * scale + center
    expect_identical(run$mae, mean(abs(completed - truth)))
    expect_identical(run$exact, mean(abs(completed - truth) <= 1e-9 * pmax(abs(truth), 1)))
    expect_null(run$L)
  }
  output <- function(rows, hidden) {
    .Call(Quvera:::`_Quvera_path_output`, told, rows, empty, TRUE, hidden, 1, 1, 1)
  }
  expect_error(output(c(rows[-1], 99L), 0), "rows must name rows")
  expect_error(output(rows, n * ncol(args$x)), "hidden must hold positions")
})
