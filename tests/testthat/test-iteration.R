# The ADMM iteration: low-rank step, cell passes, dual step and stopping rule,
# on the run behind vorn() with its options set to the plain iteration.

losses <- c("absolute", "truncated", "pseudo_huber")

expect_matches_reference <- function(fit, expected, label) {
  expect_identical(fit$L, expected$L, label = label)
  expect_equal(fit$Z, expected$Z, tolerance = 1e-9, label = label)
  expect_equal(fit$Theta, expected$Theta, tolerance = 1e-9, label = label)
  expect_equal(fit$objective, expected$objective, tolerance = 1e-9, label = label)
  expect_identical(fit$converged, expected$converged, label = label)
  expect_identical(fit$nb_iter, expected$nb_iter, label = label)
}

test_that("runs follow the plain-R iteration for every loss, shape and decomposition", {
  settings <- list(
    list(n = 9, p = 4, lambda = 0.1, rank_max = 10, max_iter = 6L, delta = 1.1),
    list(n = 4, p = 7, lambda = 0.05, rank_max = 2, max_iter = 4L, delta = 1.5),
    list(n = 6, p = 6, lambda = 0.3, rank_max = 1, max_iter = 200L, delta = 1),
    # Tall enough for the QR route, with few values kept.
    list(n = 14, p = 5, lambda = 0.2, rank_max = 2, max_iter = 8L, delta = 1.3)
  )
  for (s in settings) {
    problem <- rating_problem(s$n, s$p, seed = s$n)
    for (loss in losses) for (method in c("gram", "exact")) {
      label <- sprintf("%dx%d %s %s", s$n, s$p, loss, method)
      fit <- plain_run(problem, lambda = s$lambda, rank_max = s$rank_max, loss = loss,
                       loss_const = 0.7, max_iter = s$max_iter, delta = s$delta,
                       method = method)
      expected <- reference_run(problem, lambda = s$lambda, rank_max = s$rank_max,
                                loss = loss, loss_const = 0.7, max_iter = s$max_iter,
                                delta = s$delta)
      expect_matches_reference(fit, expected, label)
    }
  }
})

test_that("the first iteration with no kept rank matches a hand computation", {
  # Z is zero and Theta starts at zero, so the unobserved cell takes the
  # candidate nearest 0 and each observed cell minimises v^2 / 2 + |v - x|:
  # every cell becomes 1 and the losses are 0 + 1 + 2.
  problem <- list(x = matrix(c(1, 2, 0, 3), 2), idx_NA = matrix(c(0, 1), 1),
                  idx_observed = matrix(c(0, 1, 1, 0, 0, 1), 3), values = matrix(1:3, 3, 2),
                  d_max = 1, L = matrix(c(1, 2, 2, 3), 2), Theta = matrix(0, 2, 2))
  fit <- plain_run(problem, rank_max = 0, mu = 1, delta = 2, max_iter = 1L, conv_tol = 1e300)
  expect_identical(fit$L, matrix(1, 2, 2))
  expect_identical(fit$Z, matrix(0, 2, 2))
  expect_identical(fit$Theta, matrix(1, 2, 2))
  # loss 3 + <Theta, D> 4 + ||D||_F 2 * rho 2 / 2
  expect_identical(fit$objective, 9)
  expect_false(fit$converged)
  expect_identical(fit$nb_iter, 1L)
})

test_that("a shrunken singular value must exceed svd_tol to be kept", {
  # L + Theta / rho = diag(3, 1) has singular values 3 and 1 exactly.
  problem <- list(x = matrix(0, 2, 2), idx_NA = matrix(0, 0, 2), idx_observed = matrix(0, 0, 2),
                  values = matrix(0, 1, 2), d_max = 1, L = diag(c(3, 1)), Theta = matrix(0, 2, 2))
  at_tol <- plain_run(problem, lambda = 0, svd_tol = 1, max_iter = 1L)
  expect_equal(at_tol$Z, diag(c(3, 0)), tolerance = 1e-12)
  below_tol <- plain_run(problem, lambda = 0, svd_tol = 0.999, max_iter = 1L)
  expect_equal(below_tol$Z, diag(c(3, 1)), tolerance = 1e-12)
  capped <- plain_run(problem, lambda = 0, svd_tol = 0, rank_max = 1, max_iter = 1L)
  expect_equal(capped$Z, diag(c(3, 0)), tolerance = 1e-12)
  # A negative tolerance keeps shrunken values below zero: 3 - 4 and 1 - 4.
  negative <- plain_run(problem, lambda = 2, d_max = 1, mu = 0.5, svd_tol = -5, max_iter = 1L)
  expect_equal(negative$Z, diag(c(-1, -3)), tolerance = 1e-12)
  # A tall matrix rebuilds Z from its right singular vectors, which cannot
  # give a zero singular value a nonzero shrunken one: two equal columns
  # make such a value, kept here at -shrink, so the left vectors are needed.
  tall <- rating_problem(12, 4, seed = 3)
  tall$L[, 4] <- tall$L[, 3]
  fit <- plain_run(tall, lambda = 0.05, svd_tol = -1e3, max_iter = 1L, method = "exact")
  expect_matches_reference(fit, reference_run(tall, lambda = 0.05, svd_tol = -1e3, max_iter = 1L),
                           "negative svd_tol, tall")
})

test_that("no rank cap means Z stays zero while the decomposition still runs", {
  problem <- rating_problem()
  fit <- plain_run(problem, rank_max = 0, max_iter = 7L)
  expect_identical(fit$Z, matrix(0, nrow(problem$x), ncol(problem$x)))
  expect_matches_reference(fit, reference_run(problem, rank_max = 0, max_iter = 7L), "rank 0")
})

test_that("the objective's stopping rule needs two iterations and a finite relative change", {
  problem <- rating_problem()
  one <- plain_run(problem, max_iter = 1L, conv_tol = 1e300)
  expect_false(one$converged)
  expect_identical(one$nb_iter, 1L)
  two <- plain_run(problem, max_iter = 50L, conv_tol = 1e300)
  expect_true(two$converged)
  expect_identical(two$nb_iter, 2L)
  capped <- plain_run(problem, max_iter = 12L, conv_tol = 0)
  expect_false(capped$converged)
  expect_identical(capped$nb_iter, 12L)
})

test_that("the stability rule waits for a settled L and a Z that is not held at zero", {
  problem <- rating_problem()
  # With no rank allowed Z stays zero: below the ceiling of rho that is no
  # answer, and the run goes to its cap; at the ceiling (from the start)
  # Theta stays put, L settles after one iteration and the run stops at two.
  no_rank <- run_fit(problem, rank_max = 0, max_iter = 30L, conv_tol = 1e-3)
  expect_false(no_rank$converged)
  expect_identical(no_rank$nb_iter, 30L)
  at_ceiling <- run_fit(problem, rank_max = 0, max_iter = 30L, conv_tol = 1e-3,
                        rho_max = native_settings$mu)
  expect_true(at_ceiling$converged)
  expect_identical(at_ceiling$nb_iter, 2L)
  expect_identical(at_ceiling$Theta, problem$Theta)
  expect_identical(at_ceiling$rho, native_settings$mu)
  # With a rank allowed the run settles long before its cap; the rule looks
  # at L, not at the objective, so a huge tolerance does not stop it at the
  # second iteration as it stops the objective's rule.
  settled <- run_fit(problem, max_iter = 500L, conv_tol = 1e-6)
  expect_true(settled$converged)
  expect_lt(settled$nb_iter, 500L)
  expect_gt(run_fit(problem, max_iter = 500L, conv_tol = 1e300)$nb_iter, 2L)
})

test_that("a non-finite start makes the decomposition fail quietly", {
  problem <- rating_problem()
  for (bad in c(Inf, NaN, NA)) {
    Theta <- problem$Theta
    Theta[2, 3] <- bad
    fit <- plain_run(problem, Theta = Theta, max_iter = 1L)
    expect_identical(fit$Z, matrix(0, nrow(problem$x), ncol(problem$x)))
    expect_identical(fit$nb_iter, 1L)
  }
})

test_that("ties go to the lower row of the candidate table", {
  # Z = 0 and Theta = 0: the unobserved cell is equally far from -1 and 1, and
  # the observed cell (data 0) has equal criteria for both.
  tie <- function(values) {
    problem <- list(x = matrix(0, 1, 2), idx_NA = matrix(c(0, 0), 1),
                    idx_observed = matrix(c(0, 1), 1), values = values, d_max = 1,
                    L = matrix(0, 1, 2), Theta = matrix(0, 1, 2))
    plain_run(problem, rank_max = 0, max_iter = 1L)$L
  }
  expect_identical(tie(matrix(c(-1, 1), 2, 2)), matrix(-1, 1, 2))
  expect_identical(tie(matrix(c(1, -1), 2, 2)), matrix(1, 1, 2))
  expect_identical(tie(matrix(c(NaN, 2, 1), 3, 2)), matrix(1, 1, 2))
  # Longer tables, with the tied pair in the middle: every table length has
  # its own candidate loop.
  for (others in list(c(5, 4, 6, 7, 8), c(5:12, 20:23))) {
    values <- c(others[1:2], -1, 1, others[-(1:2)])
    expect_identical(tie(matrix(values, length(values), 2)), matrix(-1, 1, 2),
                     label = sprintf("a table of %d candidates", length(values)))
  }
})

test_that("an unobserved cell takes its nearest candidate, the first of equally near ones", {
  # One unobserved cell, Z = 0: the cell's target is -Theta / rho (rho = 0.5).
  # Sorted tables (as vorn() builds them, padded with their largest value)
  # and unsorted or non-finite ones must choose alike.
  nearest <- function(candidates, target) {
    problem <- list(x = matrix(0, 1, 1), idx_NA = matrix(c(0, 0), 1),
                    idx_observed = matrix(numeric(0), 0, 2),
                    values = matrix(candidates), d_max = 1, L = matrix(0, 1, 1),
                    Theta = matrix(-target * 0.5, 1, 1))
    plain_run(problem, rank_max = 0, max_iter = 1L)$L[1, 1]
  }
  cases <- list(
    list(c(1, 2, 3), 2.5, 2), list(c(1, 2, 3), 2.6, 3), list(c(1, 2, 3), 1.4, 1),
    list(c(1, 2, 3, 3, 3), 7, 3), list(c(1, 1, 2), 1.5, 1), list(c(-2, 0, 2), 0, 0),
    list(c(1, 2, 3), Inf, 1), list(c(1, 2, 3), -Inf, 1), list(c(1, 2, 3), NaN, 1),
    list(c(3, 1, 2), 2.5, 3), list(c(2, 1, 3), 2.5, 2), list(c(1, NaN, 3), 2.9, 3),
    list(c(-Inf, 1, 2), 1.2, 1), list(c(9, 1, 1, 3, 7, 8), 1, 1),
    list(c(1:13, 13), 13.2, 13), list(c(14:1, NaN), 0, 1)
  )
  for (case in cases) {
    expect_identical(nearest(case[[1]], case[[2]]), case[[3]],
                     label = sprintf("candidates %s, target %s",
                                     paste(case[[1]], collapse = " "), case[[2]]))
  }
})

test_that("cells listed twice or in both lists keep the observed-cell value", {
  problem <- rating_problem()
  twice <- problem
  twice$idx_observed <- rbind(problem$idx_observed, problem$idx_observed[1:3, ])
  twice$idx_NA <- rbind(problem$idx_NA, problem$idx_observed[4, , drop = FALSE])
  for (loss in losses) {
    fit <- plain_run(twice, loss = loss, max_iter = 4L)
    expect_matches_reference(fit, reference_run(twice, loss = loss, max_iter = 4L), loss)
  }
})

test_that("a one-row candidate table and empty cell lists are handled", {
  problem <- rating_problem()
  single <- problem
  single$values <- matrix(c(2, 4, 1, 5, 3), 1)
  fit <- plain_run(single, max_iter = 3L)
  listed <- rbind(problem$idx_NA, problem$idx_observed) + 1
  expect_identical(fit$L[listed], single$values[listed[, 2]])

  empty <- problem
  empty$idx_NA <- matrix(0, 0, 2)
  empty$idx_observed <- matrix(0, 0, 2)
  fit <- plain_run(empty, max_iter = 3L)
  expect_identical(fit$L, problem$L)
  expect_matches_reference(fit, reference_run(empty, max_iter = 3L), "empty lists")
})
