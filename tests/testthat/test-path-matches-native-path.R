test_that("the path fitted in R by successive calls equals the routine's own path", {
  x <- small_ratings()
  lambda <- c(1, 0.4, 0.15, 0.05)
  for (case in list(list(loss = "pseudo_huber", loss_const = 1),
                    list(loss = "absolute", loss_const = NULL),
                    list(loss = "truncated", loss_const = 2))) {
    control <- quiet_control(max_iter = 200, rank_max = 4)
    # Some runs stop at max_iter: the comparison covers that ending too.
    fit <- suppressWarnings(vorn(x, lambda = lambda, loss = case$loss,
                                 loss_const = case$loss_const, control = control))
    data <- unname(x) + 0
    start <- Quvera:::start_values(data, fit$values)
    native <- native_fit(list(x = data, idx_NA = which(is.na(data), arr.ind = TRUE) - 1L,
                              idx_observed = which(!is.na(data), arr.ind = TRUE) - 1L,
                              values = unname(fit$values), d_max = fit$d_max,
                              L = start$L, Theta = start$Theta),
                         lambda = lambda, rank_max = 4, ignored_string = "",
                         svd_tol = control$svd_tol, loss = case$loss,
                         loss_const = if (is.null(case$loss_const)) 0 else case$loss_const,
                         delta = control$delta, mu = control$mu,
                         conv_tol = control$conv_tol, max_iter = control$max_iter)
    expect_identical(fit$L, native$L, info = case$loss)
    expect_identical(fit$Z, native$Z, info = case$loss)
    expect_identical(fit$objective, native$objective, info = case$loss)
    expect_identical(fit$nb_iter, native$nb_iter, info = case$loss)
    expect_identical(fit$converged, native$converged, info = case$loss)
  }
})
