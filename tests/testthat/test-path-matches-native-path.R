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
    native <- .Call(Quvera:::`_Quvera_vorn_cpp`, data,
                    which(is.na(data), arr.ind = TRUE) - 1L,
                    which(!is.na(data), arr.ind = TRUE) - 1L,
                    unname(fit$values), lambda, fit$d_max, 4, "", control$svd_tol,
                    case$loss, if (is.null(case$loss_const)) 0 else case$loss_const,
                    control$delta, control$mu, control$conv_tol, control$max_iter,
                    start$L, start$Theta)
    expect_identical(fit$L, native$L, info = case$loss)
    expect_identical(fit$Z, native$Z, info = case$loss)
    expect_identical(fit$objective, native$objective, info = case$loss)
    expect_identical(fit$nb_iter, native$nb_iter, info = case$loss)
    expect_identical(fit$converged, native$converged, info = case$loss)
  }
})
