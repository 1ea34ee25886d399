# Helpers for calling the registered routine directly and for checking its
# fits against a slow, plain-R version of the same iteration.

vorn_routine <- function(...) .Call(Quvera:::`_Quvera_vorn_cpp`, ...)

# Named call with working defaults; every argument can be overridden.
native_fit <- function(problem, lambda = 0.1, d_max = problem$d_max, rank_max = 10,
                       ignored_string = "", svd_tol = 0, loss = "absolute",
                       loss_const = 1, delta = 1.1, mu = 0.5, conv_tol = 1e-6,
                       max_iter = 100L, L = problem$L, Theta = problem$Theta,
                       x = problem$x, idx_NA = problem$idx_NA,
                       idx_observed = problem$idx_observed, values = problem$values) {
  vorn_routine(x, idx_NA, idx_observed, values, lambda, d_max, rank_max,
               ignored_string, svd_tol, loss, loss_const, delta, mu, conv_tol,
               max_iter, L, Theta)
}

# A small rating problem: a rank-2 signal rounded to 1..5 with cells missing.
rating_problem <- function(n = 8, p = 5, missing = 0.25, seed = 1) {
  set.seed(seed)
  signal <- tcrossprod(matrix(rnorm(n * 2), n), matrix(rnorm(p * 2), p))
  x <- matrix(pmin(5, pmax(1, round(3 + signal + rnorm(n * p, sd = 0.3)))), n, p)
  x[sample(n * p, round(missing * n * p))] <- NA
  L <- x
  L[is.na(L)] <- 3
  x0 <- x
  x0[is.na(x0)] <- 0
  list(x = x0,
       idx_NA = which(is.na(x), arr.ind = TRUE) - 1,
       idx_observed = which(!is.na(x), arr.ind = TRUE) - 1,
       values = matrix(as.double(1:5), 5, p),
       d_max = svd(L)$d[1],
       L = L,
       Theta = matrix(0, n, p))
}

# Index of the first strict minimum; NaN never wins, candidate 1 by default.
first_min <- function(v) {
  best <- 1
  best_value <- Inf
  for (k in seq_along(v)) {
    if (!is.na(v[k]) && v[k] < best_value) {
      best <- k
      best_value <- v[k]
    }
  }
  best
}

reference_losses <- list(
  absolute = function(d, c) abs(d),
  truncated = function(d, c) ifelse(c < abs(d), c, abs(d)),
  pseudo_huber = function(d, c) c^2 * (sqrt((d / c)^2 + 1) - 1)
)

# The ADMM run written out cell by cell with R's svd(), for comparison.
reference_run <- function(problem, lambda = 0.1, d_max = problem$d_max, rank_max = 10,
                          svd_tol = 0, loss = "absolute", loss_const = 1, delta = 1.1,
                          mu = 0.5, conv_tol = 1e-6, max_iter = 100L,
                          L = problem$L, Theta = problem$Theta) {
  x <- problem$x
  values <- problem$values
  loss_fn <- reference_losses[[loss]]
  penalty <- lambda * d_max
  rho <- mu
  Z <- matrix(0, nrow(x), ncol(x))
  objective <- Inf
  converged <- FALSE
  nb_iter <- 0L
  while (nb_iter < max_iter) {
    decomposition <- tryCatch(svd(L + Theta / rho), error = function(e) NULL)
    s <- if (is.null(decomposition)) numeric(0) else decomposition$d - penalty / rho
    k <- 0
    kept_sum <- 0
    if (rank_max > 0) {
      for (r in seq_along(s)) {
        if (!is.na(s[r]) && s[r] > svd_tol) {
          kept_sum <- kept_sum + s[r]
          k <- k + 1
        }
        if (k == rank_max) break
      }
    }
    Z[] <- 0
    if (k > 0) {
      Z <- decomposition$u[, 1:k, drop = FALSE] %*%
        (s[1:k] * t(decomposition$v[, 1:k, drop = FALSE]))
    }
    for (r in seq_len(nrow(problem$idx_NA))) {
      i <- problem$idx_NA[r, 1] + 1
      j <- problem$idx_NA[r, 2] + 1
      shift <- Theta[i, j] / rho - Z[i, j]
      L[i, j] <- values[first_min(abs(values[, j] + shift)), j]
    }
    loss_sum <- 0
    for (r in seq_len(nrow(problem$idx_observed))) {
      i <- problem$idx_observed[r, 1] + 1
      j <- problem$idx_observed[r, 2] + 1
      shift <- Theta[i, j] / rho - Z[i, j]
      cell_losses <- loss_fn(values[, j] - x[i, j], loss_const)
      best <- first_min((values[, j] + shift)^2 * rho * 0.5 + cell_losses)
      L[i, j] <- values[best, j]
      loss_sum <- loss_sum + cell_losses[best]
    }
    D <- L - Z
    Theta <- Theta + rho * D
    rho <- rho * delta
    nb_iter <- nb_iter + 1L
    previous <- objective
    objective <- loss_sum + kept_sum * penalty + sum(Theta * D) + sqrt(sum(D^2)) * rho * 0.5
    if (nb_iter >= 2) {
      change <- (objective - previous) / previous
      converged <- is.finite(change) && abs(change) < conv_tol
      if (converged) break
    }
  }
  list(L = L, Z = Z, Theta = Theta, objective = objective,
       converged = converged, nb_iter = nb_iter)
}

# The condition classes every native failure carries after its own type.
native_error_class <- function(type) c(type, "C++Error", "error", "condition")

native_error <- function(expr) tryCatch(expr, error = function(e) e)
