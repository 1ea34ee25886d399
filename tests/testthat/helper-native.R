# Calling the registered routine directly, the rating problems it is called
# on, and a slow plain-R version of its iteration to check its fits against.

native_arg_names <- c("x", "idx_NA", "idx_observed", "values", "lambda", "d_max",
                      "rank_max", "ignored_string", "svd_tol", "loss", "loss_const",
                      "delta", "mu", "conv_tol", "max_iter", "L", "Theta")

native_result_names <- c("lambda", "d_max", "L", "Z", "Theta", "objective",
                         "converged", "nb_iter")

# Settings of every call that neither its problem nor the call itself sets.
native_settings <- list(lambda = 0.1, rank_max = 10, ignored_string = "", svd_tol = 0,
                        loss = "absolute", loss_const = 1, delta = 1.1, mu = 0.5,
                        conv_tol = 1e-6, max_iter = 100L)

# The routine's seventeen arguments in its order: the settings above, replaced
# by what the problem holds, replaced by the named arguments in `...`. A NULL
# replaces too, so that a test can pass NULL; a name the routine does not take
# is a mistake in the test.
native_args <- function(problem, ...) {
  changes <- c(problem, list(...))
  unknown <- setdiff(names(changes), native_arg_names)
  if (length(unknown)) stop("not an argument of the routine: ", paste(unknown, collapse = ", "))
  args <- native_settings
  for (i in seq_along(changes)) args[names(changes)[i]] <- changes[i]
  absent <- setdiff(native_arg_names, names(args))
  if (length(absent)) stop("the problem has no ", paste(absent, collapse = ", "))
  args[native_arg_names]
}

# Fits `problem` by the registered routine, any argument replaced by name
# through `...`. Arguments go by position and are never evaluated again, so a
# NULL, a symbol or a call reaches the routine as the object it is.
native_fit <- function(problem, ...) {
  a <- unname(native_args(problem, ...))
  .Call(Quvera:::`_Quvera_vorn_cpp`, a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], a[[6]],
        a[[7]], a[[8]], a[[9]], a[[10]], a[[11]], a[[12]], a[[13]], a[[14]], a[[15]],
        a[[16]], a[[17]])
}

# The run behind vorn() on the same problem and settings (lambda, a single
# value, times d_max is its penalty), through the internal routine that
# exposes the run's options: `rho_max`, and `options`, a list that may set
#   method   "gram" (the interface's), "auto", "exact" or "truncated"
#   stop     "stable" (the interface's) or "objective", the routine's rule
#   tabulate_losses, check_interrupt   TRUE (the interface's) or FALSE.
# `loss_const` may hold one value per column. Returns the interface's list
# (L, Theta, objective, converged, nb_iter, rho, d, V) with Z appended.
run_fit <- function(problem, ..., rho_max = Inf, options = list()) {
  a <- native_args(problem, ...)
  .Call(Quvera:::`_Quvera_vorn_run`, a$x, a$idx_NA, a$idx_observed, a$values,
        a$lambda * a$d_max, a$rank_max, a$svd_tol, a$loss, a$loss_const, a$delta, a$mu,
        a$conv_tol, a$max_iter, rho_max, a$L, a$Theta, options)
}

# The run with the routine's stopping rule and no ceiling on rho, which the
# plain-R iteration below follows; `method` picks the decomposition.
plain_run <- function(problem, ..., method = "gram") {
  run_fit(problem, ..., options = list(method = method, stop = "objective"))
}

# A rating problem: a rank-2 signal with noise rounded to 1..5, a share of the
# cells missing (0 in x), the start L with 3 in the missing cells, Theta zero
# and d_max the largest singular value of L. The caller's random-number state
# is left as it was.
rating_problem <- function(n = 8, p = 5, missing = 0.25, seed = 1) {
  old_seed <- get0(".Random.seed", globalenv())
  on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old_seed, globalenv()))
  set.seed(seed)
  signal <- tcrossprod(matrix(rnorm(n * 2), n), matrix(rnorm(p * 2), p))
  # At unit spread little of the signal is cut off at 1 and 5: a heavily
  # clipped one can keep a larger problem from converging under the absolute
  # loss within the caps the tests use.
  signal <- signal / sd(signal)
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

# The call the robustness checks vary one argument of: every argument given,
# a rank cap below the size, short runs. n and p make it bigger, for checks
# that need memory to show.
robustness_args <- function(n = 5, p = 4) {
  native_args(rating_problem(n, p, missing = 0.2), lambda = 0.5, d_max = 10, rank_max = 3,
              svd_tol = 1e-6, loss = "pseudo_huber", mu = 1, max_iter = 5L)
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
reference_run <- function(problem, ...) {
  a <- native_args(problem, ...)
  x <- a$x
  values <- a$values
  loss_fn <- reference_losses[[a$loss]]
  penalty <- a$lambda * a$d_max
  rho <- a$mu
  L <- a$L
  Theta <- a$Theta
  Z <- matrix(0, nrow(x), ncol(x))
  objective <- Inf
  converged <- FALSE
  nb_iter <- 0L
  while (nb_iter < a$max_iter) {
    decomposition <- tryCatch(svd(L + Theta / rho), error = function(e) NULL)
    s <- if (is.null(decomposition)) numeric(0) else decomposition$d - penalty / rho
    k <- 0
    kept_sum <- 0
    if (a$rank_max > 0) {
      for (r in seq_along(s)) {
        if (!is.na(s[r]) && s[r] > a$svd_tol) {
          kept_sum <- kept_sum + s[r]
          k <- k + 1
        }
        if (k == a$rank_max) break
      }
    }
    Z[] <- 0
    if (k > 0) {
      Z <- decomposition$u[, 1:k, drop = FALSE] %*%
        (s[1:k] * t(decomposition$v[, 1:k, drop = FALSE]))
    }
    for (r in seq_len(nrow(a$idx_NA))) {
      i <- a$idx_NA[r, 1] + 1
      j <- a$idx_NA[r, 2] + 1
      shift <- Theta[i, j] / rho - Z[i, j]
      L[i, j] <- values[first_min(abs(values[, j] + shift)), j]
    }
    loss_sum <- 0
    for (r in seq_len(nrow(a$idx_observed))) {
      i <- a$idx_observed[r, 1] + 1
      j <- a$idx_observed[r, 2] + 1
      shift <- Theta[i, j] / rho - Z[i, j]
      cell_losses <- loss_fn(values[, j] - x[i, j], a$loss_const)
      best <- first_min((values[, j] + shift)^2 * rho * 0.5 + cell_losses)
      L[i, j] <- values[best, j]
      loss_sum <- loss_sum + cell_losses[best]
    }
    D <- L - Z
    Theta <- Theta + rho * D
    rho <- rho * a$delta
    nb_iter <- nb_iter + 1L
    previous <- objective
    objective <- loss_sum + kept_sum * penalty + sum(Theta * D) + sqrt(sum(D^2)) * rho * 0.5
    if (nb_iter >= 2) {
      change <- (objective - previous) / previous
      converged <- is.finite(change) && abs(change) < a$conv_tol
      if (converged) break
    }
  }
  list(L = L, Z = Z, Theta = Theta, objective = objective,
       converged = converged, nb_iter = nb_iter)
}

# The condition classes every native failure carries after its own type.
native_error_class <- function(type) c(type, "C++Error", "error", "condition")

native_error <- function(expr) tryCatch(expr, error = function(e) e)
