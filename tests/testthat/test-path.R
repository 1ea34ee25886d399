# Paths of penalty values: warm starts, order and snapshots.

problem <- rating_problem(10, 6)

test_that("a path equals successive one-value calls that pass L and Theta on", {
  lambda <- c(0.4, 0.2, 0.25, 0.05)
  for (loss in c("absolute", "truncated", "pseudo_huber")) {
    path <- native_fit(problem, lambda = lambda, loss = loss, max_iter = 40L)
    L <- problem$L
    Theta <- problem$Theta
    for (i in seq_along(lambda)) {
      one <- native_fit(problem, lambda = lambda[i], loss = loss, max_iter = 40L,
                        L = L, Theta = Theta)
      expect_identical(path$L[[i]], one$L)
      expect_identical(path$Z[[i]], one$Z)
      expect_identical(path$Theta[[i]], one$Theta)
      expect_identical(path$objective[i], one$objective)
      expect_identical(path$converged[i], one$converged)
      expect_identical(path$nb_iter[i], one$nb_iter)
      L <- one$L
      Theta <- one$Theta
    }
  }
})

test_that("values are fitted in the order given, never sorted", {
  forward <- native_fit(problem, lambda = c(0.4, 0.05), max_iter = 30L)
  backward <- native_fit(problem, lambda = c(0.05, 0.4), max_iter = 30L)
  expect_identical(backward$lambda, c(0.05, 0.4))
  expect_identical(backward$L[[1]], native_fit(problem, lambda = 0.05, max_iter = 30L)$L)
  expect_false(identical(forward$Theta[[2]], backward$Theta[[1]]))
})

test_that("a repeated value starts again from where the first run stopped", {
  path <- native_fit(problem, lambda = c(0.1, 0.1), max_iter = 3L, conv_tol = 0)
  again <- native_fit(problem, lambda = 0.1, max_iter = 3L, conv_tol = 0,
                      L = path$L[[1]], Theta = path$Theta[[1]])
  expect_identical(path$Theta[[2]], again$Theta)
  expect_false(identical(path$Theta[[1]], path$Theta[[2]]))
})

test_that("a path starts from each answer's candidate and each column's median elsewhere", {
  # Columns: an even number of answers whose median falls between
  # candidates (ties go to the lower one), an odd number, no answer at all
  # (the candidates' median, over the padded table), a continuous column,
  # and NaN as a missing cell.
  x <- cbind(c(1, 2, NA, 3, 4, NA), c(5, NA, 1, 1, NA, 1), NA, c(0.3, NA, 2.5, NA, 1, 7),
             c(2, NaN, 2, 4, 4, 4))
  table <- cbind(1:4, c(1, 3, 5, 5), c(1, 2, 6, 6), 0, c(2, 4, 4, 4))
  continuous <- c(FALSE, FALSE, FALSE, TRUE, FALSE)
  expected <- cbind(c(1, 2, 2, 3, 4, 2), c(5, 1, 1, 1, 1, 1), 2, c(0.3, 1.75, 2.5, 1.75, 1, 7),
                    c(2, 4, 2, 4, 4, 4))
  expect_identical(Quvera:::start_values(x, table, continuous)$L, expected)
})
