# The truncated decomposition (top rank_max triplets by Lanczos iterations)
# must give the same fit as the exact thin decomposition, up to rounding.

# method NULL is the registered routine, which chooses for itself.
fit_with_method <- function(prob, lambda, loss, method, rank_max = 6, max_iter = 1000L,
                            Theta = prob$Theta) {
  native_fit(prob, lambda = lambda, rank_max = rank_max, svd_tol = 1e-6, loss = loss,
             loss_const = 1, delta = 1.1, mu = 0.01, conv_tol = 1e-5, max_iter = max_iter,
             Theta = Theta, method = method)
}

test_that("truncated and exact decompositions give the same path for every loss", {
  problems <- list(tall = rating_problem(150, 60, missing = 0.2, seed = 1),
                   wide = rating_problem(50, 140, missing = 0.2, seed = 2))
  lambda <- c(0.5, 0.3, 0.2, 0.15)
  for (shape in names(problems)) {
    for (loss in c("absolute", "truncated", "pseudo_huber")) {
      exact <- fit_with_method(problems[[shape]], lambda, loss, "exact")
      truncated <- fit_with_method(problems[[shape]], lambda, loss, "truncated")
      label <- paste(shape, loss)
      expect_true(all(exact$converged), label = label)
      expect_identical(truncated$converged, exact$converged, label = label)
      expect_identical(truncated$nb_iter, exact$nb_iter, label = label)
      for (i in seq_along(lambda)) {
        expect_gte(mean(truncated$L[[i]] == exact$L[[i]]), 0.999, label = label)
      }
      expect_equal(truncated$objective, exact$objective, tolerance = 1e-8, label = label)
    }
  }
})

test_that("the automatic choice gives the exact decomposition's fit", {
  prob <- rating_problem(150, 60, missing = 0.2, seed = 3)
  for (rank_max in c(3, 60)) {
    auto <- fit_with_method(prob, 0.1, "pseudo_huber", NULL, rank_max = rank_max)
    exact <- fit_with_method(prob, 0.1, "pseudo_huber", "exact", rank_max = rank_max)
    expect_identical(auto$converged, exact$converged)
    expect_gte(mean(auto$L == exact$L), 0.999)
    expect_equal(auto$objective, exact$objective, tolerance = 1e-8)
  }
})

test_that("a non-finite matrix leaves no singular values with either method", {
  prob <- rating_problem(150, 60, missing = 0.2, seed = 4)
  Theta <- prob$Theta
  Theta[5, 7] <- Inf
  for (method in c("exact", "truncated")) {
    one <- fit_with_method(prob, 0.1, "absolute", method, max_iter = 1L, Theta = Theta)
    expect_true(all(one$Z == 0), label = method)
    expect_identical(one$nb_iter, 1L)
  }
})

test_that("the internal routine rejects an unknown decomposition method", {
  prob <- rating_problem(20, 10, missing = 0.2, seed = 5)
  expect_error(fit_with_method(prob, 0.1, "absolute", "fast"),
               "method must be \"auto\", \"exact\" or \"truncated\"")
})
