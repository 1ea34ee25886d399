# Rating problems and calls of the native routines for the iteration suite:
# the problems as the routines take them, and fits through the internal run
# behind vorn() with its options exposed.

# A rank-3 signal plus noise on a 1..5 rating scale, with 30 % of the cells
# missing at random. Everything is drawn from the given seed.
make_problem <- function(n, p, seed = 20240501) {
  set.seed(seed)
  signal <- tcrossprod(matrix(rnorm(n * 3), n, 3), matrix(rnorm(p * 3), p, 3))
  x <- round(3 + signal / sd(signal) + rnorm(n * p, sd = 0.5))
  x <- pmin(pmax(x, 1), 5)
  dim(x) <- c(n, p)
  x[sample(n * p, round(0.3 * n * p))] <- NA
  as_problem(x, sprintf("%d x %d", n, p))
}

# The bundled bfi25 answers, as a double matrix.
bundled_problem <- function() {
  x <- as.matrix(Quvera::bfi25)
  storage.mode(x) <- "double"
  as_problem(x, sprintf("bfi25 %d x %d", nrow(x), ncol(x)))
}

# Arguments of the native routine for a matrix x with NA in its missing cells:
# candidates are the observed values (the same set for every column), the
# starting L fills each missing cell with its column's median, and d_max is
# the largest singular value of that starting matrix.
as_problem <- function(x, label) {
  candidates <- sort(unique(x[!is.na(x)]))
  L <- x
  medians <- apply(x, 2, median, na.rm = TRUE)
  missing <- is.na(x)
  L[missing] <- medians[col(x)[missing]]
  L[missing] <- candidates[findInterval(L[missing], candidates, all.inside = FALSE)]
  list(label = label, n = nrow(x), p = ncol(x), x = x, L = L,
       Theta = matrix(0, nrow(x), ncol(x)),
       idx_NA = which(missing, arr.ind = TRUE) - 1,
       idx_observed = which(!missing, arr.ind = TRUE) - 1,
       values = matrix(candidates, length(candidates), ncol(x)),
       d_max = La.svd(L, 0, 0)$d[1])
}

# Solver settings: the package's control defaults without a rank cap, and the
# pseudo-Huber constant 1.
default_settings <- function() {
  control <- Quvera::vorn_control(progress = FALSE)
  list(rank_max = 1e9, svd_tol = control$svd_tol, mu = control$mu, delta = control$delta,
       conv_tol = control$conv_tol, max_iter = control$max_iter, rho_max = control$rho_max,
       lambda_min_ratio = control$lambda_min_ratio, loss_const = 1)
}

# Fits by the run behind vorn(), through the internal routine that exposes
# its options: `method` "gram" (the A'A route vorn() uses), "exact",
# "truncated" or "auto"; `stop` "objective" (relative change of the
# objective, which conv_tol = 0 turns off) or "stable" (vorn()'s rule, with
# rho capped at settings$rho_max). Several lambda values make a path with
# vorn()'s warm start: each value from the previous L and Theta scaled back
# to the starting rho. Returns the last value's matrices and one objective,
# flag and iteration count per value.
native_fit <- function(prob, lambda, settings, loss, rank_max = settings$rank_max,
                max_iter = settings$max_iter, conv_tol = settings$conv_tol,
                method = "gram", svd_tol = settings$svd_tol, stop = "objective") {
  rho_max <- if (stop == "stable") settings$rho_max else Inf
  L <- prob$L
  Theta <- prob$Theta
  k <- length(lambda)
  out <- list(objective = numeric(k), converged = logical(k), nb_iter = integer(k))
  for (i in seq_len(k)) {
    run <- .Call(Quvera:::`_Quvera_vorn_run`, prob$x, prob$idx_NA, prob$idx_observed,
                 prob$values, lambda[i] * prob$d_max, min(rank_max, prob$n, prob$p), svd_tol,
                 loss, settings$loss_const, settings$delta, settings$mu, conv_tol, max_iter,
                 rho_max, L, Theta, list(method = method, stop = stop))
    L <- run$L
    Theta <- run$Theta * (settings$mu / run$rho)
    out$objective[i] <- run$objective
    out$converged[i] <- run$converged
    out$nb_iter[i] <- run$nb_iter
  }
  c(run[c("L", "Z", "Theta", "rho", "d")], out)
}

path_lambda <- function(settings, k = 10) {
  exp(seq(0, log(settings$lambda_min_ratio), length.out = k))
}
