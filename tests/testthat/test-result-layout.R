# The lists the routine returns for one penalty value and for a path.

problem <- rating_problem()
result_names <- c("lambda", "d_max", "L", "Z", "Theta", "objective", "converged", "nb_iter")

test_that("one penalty value returns matrices and scalars", {
  fit <- native_fit(problem, lambda = 0.5, d_max = 4)
  expect_identical(names(fit), result_names)
  expect_identical(fit$lambda, 0.5)
  expect_identical(fit$d_max, 4)
  for (m in fit[c("L", "Z", "Theta")]) {
    expect_true(is.double(m))
    expect_identical(dim(m), dim(problem$x))
  }
  expect_true(is.double(fit$objective) && length(fit$objective) == 1)
  expect_true(is.logical(fit$converged) && length(fit$converged) == 1)
  expect_true(is.integer(fit$nb_iter) && length(fit$nb_iter) == 1)
})

test_that("the penalty of a run is lambda times d_max", {
  expect_identical(native_fit(problem, lambda = 0.5, d_max = 4, max_iter = 5L)[3:8],
                   native_fit(problem, lambda = 2, d_max = 1, max_iter = 5L)[3:8])
})

test_that("a path returns lists of matrices and one entry per value", {
  lambda <- c(first = 0.3, second = 0.1, third = 0.2)
  fit <- native_fit(problem, lambda = lambda, max_iter = 5L)
  expect_identical(names(fit), result_names)
  expect_identical(fit$lambda, lambda)
  for (element in c("L", "Z", "Theta")) {
    expect_type(fit[[element]], "list")
    expect_null(names(fit[[element]]))
    expect_length(fit[[element]], 3)
    for (m in fit[[element]]) expect_identical(dim(m), dim(problem$x))
  }
  expect_type(fit$objective, "double")
  expect_type(fit$converged, "logical")
  expect_type(fit$nb_iter, "integer")
  expect_length(fit$nb_iter, 3)
})

test_that("a single value repeated is a path, a single value is not", {
  expect_type(native_fit(problem, lambda = c(0.1, 0.1))$L, "list")
  expect_true(is.matrix(native_fit(problem, lambda = c(a = 0.1))$L))
})

test_that("an empty lambda runs nothing and never looks at the loss", {
  for (loss in c("absolute", "no such loss")) {
    fit <- native_fit(problem, lambda = numeric(0), loss = loss)
    expect_identical(fit, list(lambda = numeric(0), d_max = problem$d_max, L = list(),
                               Z = list(), Theta = list(), objective = numeric(0),
                               converged = logical(0), nb_iter = integer(0)))
  }
})

test_that("max_iter of zero or below returns the starting matrices untouched", {
  for (max_iter in c(0L, -3L)) {
    one <- native_fit(problem, max_iter = max_iter)
    expect_identical(one$L, problem$L)
    expect_identical(one$Theta, problem$Theta)
    expect_identical(one$Z, matrix(0, nrow(problem$x), ncol(problem$x)))
    expect_identical(one[6:8], list(objective = Inf, converged = FALSE, nb_iter = 0L))

    path <- native_fit(problem, lambda = c(0.3, 0.2, 0.1), max_iter = max_iter)
    expect_identical(path$L, rep(list(problem$L), 3))
    expect_identical(path$Theta, rep(list(problem$Theta), 3))
    expect_identical(path$Z, rep(list(one$Z), 3))
    expect_identical(path$objective, rep(Inf, 3))
    expect_identical(path$converged, rep(FALSE, 3))
    expect_identical(path$nb_iter, rep(0L, 3))
  }
})
