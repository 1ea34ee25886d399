# Numerical faults inside a run: non-finite matrices, a decomposition that
# fails, a penalty parameter rho of zero or shrinking, NaN candidates and long
# runs. Each ends in the result the iteration defines, never in a crash or hang.

fit_with <- function(args, changes) {
  for (name in names(changes)) args[name] <- list(changes[[name]])
  native_fit(args)
}

with_cell <- function(M, cell, value) {
  M[cell[1], cell[2]] <- value
  M
}

# Cells that either index list names, as 1-based (row, column).
listed_cells <- function(args) rbind(args$idx_NA, args$idx_observed) + 1L

listed_cells_hold_candidates <- function(L, args) {
  cells <- listed_cells(args)
  all(vapply(seq_len(nrow(cells)), function(r) {
    L[cells[r, 1], cells[r, 2]] %in% args$values[, cells[r, 2]]
  }, TRUE))
}

test_that("a non-finite start in L or Theta makes the decomposition fail quietly and the run goes on", {
  args <- robustness_args()
  listed <- args$idx_observed[1, ] + 1L
  # A cell that no index list names keeps its starting value in L for ever.
  unlisted_args <- args
  unlisted_args$idx_observed <- args$idx_observed[-1, ]
  cases <- list(
    list(name = "NaN in L, listed", args = args, changes = list(L = with_cell(args$L, listed, NaN)),
         every_iteration = FALSE),
    list(name = "-Inf in L, listed", args = args, changes = list(L = with_cell(args$L, listed, -Inf)),
         every_iteration = FALSE),
    list(name = "Inf in L, unlisted", args = unlisted_args,
         changes = list(L = with_cell(args$L, listed, Inf)), every_iteration = TRUE),
    list(name = "NaN in Theta", args = args,
         changes = list(Theta = with_cell(args$Theta, listed, NaN)), every_iteration = TRUE),
    list(name = "Inf in Theta", args = args,
         changes = list(Theta = with_cell(args$Theta, listed, Inf)), every_iteration = TRUE))
  for (case in cases) {
    first <- fit_with(case$args, c(case$changes, max_iter = 1L))
    expect_true(all(first$Z == 0), info = case$name)
    expect_identical(first$nb_iter, 1L, info = case$name)
    expect_true(listed_cells_hold_candidates(first$L, case$args), info = case$name)

    run <- fit_with(case$args, c(case$changes, max_iter = 20L))
    expect_true(listed_cells_hold_candidates(run$L, case$args), info = case$name)
    if (case$every_iteration) {
      # The objective is not finite, so the run can only stop at its cap.
      expect_true(all(run$Z == 0), info = case$name)
      expect_false(is.finite(run$objective), info = case$name)
      expect_identical(run$nb_iter, 20L, info = case$name)
      expect_false(run$converged, info = case$name)
    } else {
      expect_true(any(run$Z != 0), info = case$name)
    }
  }
})

test_that("a rho of zero, from mu = 0 or after delta = 0, sends every listed cell to its first candidate", {
  args <- robustness_args()
  cells <- listed_cells(args)
  # With rho = 0, Theta / rho is not finite: the decomposition fails, every
  # distance and criterion is infinite or NaN, and candidate row 1 stays the
  # choice. Theta no longer moves, so the objective repeats and the run has
  # converged one iteration later.
  for (case in list(list(changes = list(mu = 0), nb_iter = 2L),
                    list(changes = list(delta = 0), nb_iter = 3L))) {
    run <- fit_with(args, c(case$changes, max_iter = 20L))
    info <- names(case$changes)
    expect_equal(run$L[cells], args$values[1, cells[, 2]], info = info)
    expect_true(all(run$Z == 0), info = info)
    expect_true(is.finite(run$objective), info = info)
    expect_true(run$converged, info = info)
    expect_identical(run$nb_iter, case$nb_iter, info = info)
  }
})

test_that("a shrinking, negative, tiny or non-finite rho ends in a well-formed result", {
  args <- robustness_args()
  args$max_iter <- 50L
  cases <- list(delta = 0.5, delta = -1, delta = 1e-300, delta = 1e300, delta = Inf,
                delta = NaN, mu = -1, mu = 1e-300, mu = 1e300, mu = Inf, mu = NaN)
  for (i in seq_along(cases)) {
    changes <- cases[i]
    info <- paste(names(changes), changes[[1]])
    for (loss in c("absolute", "truncated", "pseudo_huber")) {
      run <- fit_with(args, c(changes, loss = loss))
      expect_null(vorn_cpp_value_problems(run, args), info = info)
      expect_true(listed_cells_hold_candidates(run$L, args), info = paste(info, loss))
    }
  }
})

test_that("a NaN candidate is never chosen while a number is on offer", {
  args <- robustness_args()
  m <- nrow(args$values)
  nan_row <- rep(NaN, ncol(args$values))
  tables <- list(first = rbind(nan_row, args$values),
                 middle = rbind(args$values[1:2, ], nan_row, args$values[3:m, ]),
                 last = rbind(args$values, nan_row))
  for (loss in c("absolute", "truncated", "pseudo_huber")) {
    plain <- fit_with(args, list(loss = loss))
    for (where in names(tables)) {
      with_nan <- fit_with(args, list(loss = loss, values = unname(tables[[where]])))
      expect_identical(with_nan, plain, info = paste(loss, where))
    }
  }
})

test_that("a column of NaN candidates fills its cells with NaN and the run stops at its cap", {
  args <- robustness_args()
  args$values[, 1] <- NaN
  run <- fit_with(args, list(max_iter = 20L))
  cells <- listed_cells(args)
  expect_true(all(is.nan(run$L[cells[cells[, 2] == 1L, , drop = FALSE]])))
  expect_true(all(run$Z == 0))
  expect_identical(run$nb_iter, 20L)
  expect_false(run$converged)
})

test_that("a huge iteration cap with conv_tol = 0 runs to exactly the cap and no further", {
  args <- robustness_args()
  # delta = 1.1 drives rho to infinity long before the cap; delta = 1 keeps
  # the iteration finite all the way.
  for (case in list(list(delta = 1.1, lambda = 0.5), list(delta = 1, lambda = c(0.5, 0.2)))) {
    run <- fit_with(args, c(case, max_iter = 100000L, conv_tol = 0))
    expect_identical(run$nb_iter, rep(100000L, length(case$lambda)), info = case$delta)
    expect_identical(run$converged, rep(FALSE, length(case$lambda)), info = case$delta)
  }
})
