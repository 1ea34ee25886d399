# The decompositions of the run's low-rank step: the A'A route that vorn()
# uses, the thin exact decomposition and the top-rank_max one by Lanczos
# iterations must give the same fit, up to rounding.

fit_with_method <- function(prob, lambda, loss, method, rank_max = 6, max_iter = 1000L,
                            Theta = prob$Theta) {
  plain_run(prob, lambda = lambda, rank_max = rank_max, svd_tol = 1e-6, loss = loss,
            loss_const = 1, delta = 1.1, mu = 0.01, conv_tol = 1e-5, max_iter = max_iter,
            Theta = Theta, method = method)
}

# A path with warm starts as vorn() runs one: each value from the previous
# value's L and its Theta scaled back to the starting rho.
path_with_method <- function(prob, lambda, loss, method) {
  fits <- vector("list", length(lambda))
  for (i in seq_along(lambda)) {
    fits[[i]] <- fit_with_method(prob, lambda[i], loss, method)
    prob$L <- fits[[i]]$L
    prob$Theta <- fits[[i]]$Theta * (0.01 / fits[[i]]$rho)
  }
  fits
}

test_that("every decomposition gives the same path for every loss and shape", {
  problems <- list(tall = rating_problem(150, 60, missing = 0.2, seed = 1),
                   wide = rating_problem(50, 140, missing = 0.2, seed = 2))
  lambda <- c(0.5, 0.3, 0.2, 0.15)
  for (shape in names(problems)) {
    for (loss in c("absolute", "truncated", "pseudo_huber")) {
      exact <- path_with_method(problems[[shape]], lambda, loss, "exact")
      for (method in c("gram", "truncated")) {
        other <- path_with_method(problems[[shape]], lambda, loss, method)
        label <- paste(shape, loss, method)
        for (i in seq_along(lambda)) {
          expect_true(exact[[i]]$converged, label = label)
          expect_identical(other[[i]]$converged, exact[[i]]$converged, label = label)
          expect_identical(other[[i]]$nb_iter, exact[[i]]$nb_iter, label = label)
          expect_gte(mean(other[[i]]$L == exact[[i]]$L), 0.999, label = label)
          expect_equal(other[[i]]$objective, exact[[i]]$objective, tolerance = 1e-8,
                       label = label)
          expect_equal(other[[i]]$Z, exact[[i]]$Z, tolerance = 1e-6, label = label)
        }
      }
    }
  }
})

test_that("the automatic choice gives the exact decomposition's fit", {
  prob <- rating_problem(150, 60, missing = 0.2, seed = 3)
  for (rank_max in c(3, 60)) {
    auto <- fit_with_method(prob, 0.1, "pseudo_huber", "auto", rank_max = rank_max)
    exact <- fit_with_method(prob, 0.1, "pseudo_huber", "exact", rank_max = rank_max)
    expect_identical(auto$converged, exact$converged)
    expect_gte(mean(auto$L == exact$L), 0.999)
    expect_equal(auto$objective, exact$objective, tolerance = 1e-8)
  }
})

test_that("a non-finite matrix leaves no singular values with any method", {
  prob <- rating_problem(150, 60, missing = 0.2, seed = 4)
  Theta <- prob$Theta
  Theta[5, 7] <- Inf
  for (method in c("gram", "exact", "truncated", "auto")) {
    one <- fit_with_method(prob, 0.1, "absolute", method, max_iter = 1L, Theta = Theta)
    expect_true(all(one$Z == 0), label = method)
    expect_identical(one$d, numeric(0), label = method)
    expect_identical(one$nb_iter, 1L)
  }
})
