# The interface's runs share the routine's iteration: with the stopping test
# out of reach and no ceiling on rho, both perform the same max_iter
# iterations, under every loss. The interface decomposes through A'A, so the
# two agree up to rounding.
test_that("the interface's run repeats the routine's iterations", {
  args <- vorn_cpp_args(n = 12L, p = 5L)
  args$max_iter <- 7L
  for (loss in c("absolute", "truncated", "pseudo_huber")) {
    args$loss <- loss
    args$conv_tol <- 0
    native <- call_vorn_cpp(args)
    fit <- .Call(Quvera:::`_Quvera_vorn_fit`, args$x, args$idx_NA, args$idx_observed,
                 args$values, args$lambda * args$d_max, args$rank_max, args$svd_tol, loss,
                 args$loss_const, args$delta, args$mu, 0, args$max_iter, Inf,
                 args$L, args$Theta)
    expect_identical(fit$L, native$L, label = loss)
    expect_equal(fit$Theta, native$Theta, tolerance = 1e-9, label = loss)
    expect_equal(fit$objective, native$objective, tolerance = 1e-9, label = loss)
    expect_identical(fit$nb_iter, 7L, label = loss)
    expect_equal(fit$rho, args$mu * args$delta^7, label = loss)
    # Z's singular values and vectors rebuild the routine's Z.
    expect_equal(fit$V %*% diag(fit$d^2, length(fit$d)) %*% t(fit$V),
                 crossprod(native$Z), tolerance = 1e-8, label = loss)
  }
})

test_that("a loss constant per column equals the shared constant when all are equal", {
  args <- vorn_cpp_args(n = 12L, p = 5L)
  run <- function(loss_const) {
    .Call(Quvera:::`_Quvera_vorn_fit`, args$x, args$idx_NA, args$idx_observed,
          args$values, 5, 3, 1e-6, "pseudo_huber", loss_const, 1.5, 0.1, 1e-4, 50L, 1e8,
          args$L, args$Theta)
  }
  expect_identical(run(rep(0.7, 5)), run(0.7))
  expect_error(run(c(0.7, 0.7)), "one value or one per column")
})
