# Penalty values: their scale, the default grid, the user's values, and
# finding a fitted value again from what the user typed.

# The loss's slope at residual d: the gradient of the loss term for a fit
# of zero. The truncated loss equals the absolute loss for residuals below
# its constant, and its slope vanishes beyond, so it takes the absolute slope.
# `loss_const` holds one constant or one per column of `d`.
loss_slope <- function(d, loss, loss_const) {
  if (loss != "pseudo_huber") return(sign(d))
  d / sqrt(1 + (d / rep(loss_const, each = nrow(d), length.out = length(d)))^2)
}

# d_max: the largest singular value of the loss gradient at a zero fit,
# G = slope(0 - x) on the observed cells and 0 elsewhere. For a convex loss
# and unconstrained cells, a penalty of at least d_max makes the zero matrix
# the optimal low-rank estimate, so lambda = 1 is the start of every path
# (the fit keeps only the rank the discrete cells force on it) and lambda is
# comparable across data sets and losses. Falls back to 1 when G is zero.
penalty_scale <- function(mat, loss, loss_const) {
  G <- loss_slope(-mat, loss, loss_const)
  G[is.na(G)] <- 0
  d_max <- singular_values(G)[1]
  if (is.finite(d_max) && d_max > 0) d_max else 1
}

# Singular values of `m`, largest first, from the eigenvalues of its smaller
# Gram matrix: a p x p eigenproblem in place of a decomposition of the n x p
# matrix, and no copy of it. Squaring loses relative precision only in
# values far below the largest, which the penalty scale and the median of
# the noise threshold do not reach. A Gram matrix that overflows takes the
# decomposition of `m` itself. OpenBLAS's eigenvalues differ in their last
# bits with its number of threads, so they come from one thread: the
# penalty scale, and with it the fit, are the same on any machine.
singular_values <- function(m) {
  if (length(m) == 0L) return(numeric(0))
  with_one_blas_thread({
    gram <- if (nrow(m) >= ncol(m)) crossprod(m) else tcrossprod(m)
    if (!all(is.finite(gram))) svd(m, nu = 0L, nv = 0L)$d else
      sqrt(pmax(eigen(gram, symmetric = TRUE, only.values = TRUE)$values, 0))
  })
}

# The default penalty values of the model `solver` (see models.R).
default_lambda <- function(control, solver = "admm") {
  vorn_model(solver)$lambda_grid(control)
}

# nlambda values from 1 down to lambda_min_ratio, evenly spaced on the log
# scale, where the error curves of the experiment change smoothly; with
# `skip_high`, less those strictly between skipped_above and 1. On every
# data set tried the discrete iteration's cross-validated error was least
# below 0.4, and the high values cost it the most: a high penalty needs the
# most iterations, as rho must grow until a direction passes it. Dropping
# them left the chosen penalty and the held-out error as they were
# (bench/README.md, Findings). The value 1, the fit with the least rank,
# stays as the start of the path.
#
# The factored solver keeps the whole grid: its shrunken estimate needs the
# larger penalties, where its held-out error was least, and they cost it
# the fewest iterations.
default_grid <- function(control, skip_high) {
  if (control$nlambda == 1L) return(1)
  grid <- exp(seq(0, log(control$lambda_min_ratio), length.out = control$nlambda))
  # A grid that stays above the cut was asked for as it is.
  if (control$lambda_min_ratio > skipped_above || !skip_high) return(grid)
  grid[grid == 1 | grid <= skipped_above]
}

skipped_above <- 0.45

# Penalty values: finite, non-negative, fitted from the largest down so that
# every warm start comes from a fit with a larger penalty.
check_lambda <- function(lambda) {
  if (!is.numeric(lambda) || length(lambda) == 0L || anyNA(lambda) ||
      any(!is.finite(lambda)) || any(lambda < 0)) {
    stop("`lambda` must be a vector of finite, non-negative numbers (relative penalty values)",
         call. = FALSE)
  }
  sort(unique(as.double(lambda)), decreasing = TRUE)
}

# Position of `lambda` on the fitted path; NULL means the chosen value.
lambda_index <- function(object, lambda) {
  if (is.null(lambda)) {
    lambda <- object$lambda_chosen
    if (is.null(lambda)) {
      stop(paste("this fit has several penalty values and none chosen;",
                 "give `lambda` (one of fit$lambda) or fit with vorn_cv()"),
           call. = FALSE)
    }
  }
  if (is.character(lambda)) lambda <- named_lambda(object, lambda)
  if (!is_single_number(lambda)) stop_lambda_not_one(lambda)
  lambda <- as.double(lambda)
  hit <- matching_lambda(object$lambda, lambda)
  if (length(hit) > 1L) {
    stop(sprintf("`lambda` = %s matches several fitted values (%s); give more digits",
                 format(lambda), paste(format(object$lambda[hit], digits = 7), collapse = ", ")),
         call. = FALSE)
  }
  if (length(hit) == 0L) {
    stop(sprintf("`lambda` = %s was not fitted; use one of fit$lambda (%s to %s)",
                 format(lambda), format(signif(max(object$lambda), 3)),
                 format(signif(min(object$lambda), 3))), call. = FALSE)
  }
  hit
}

# Fitted values that `lambda` names: the one equal to it within a relative
# 1e-8, or else those that round to it at the significant digits it was
# written with, three at least, so that a value typed as print() shows it
# (0.237 for 0.2366267) selects that penalty, while 0.1 does not stand for
# 0.141. An infinite value names none.
matching_lambda <- function(fitted, lambda) {
  if (!is.finite(lambda)) return(integer(0))
  exact <- which(abs(fitted - lambda) <= 1e-8 * max(abs(lambda), 1e-12))
  if (length(exact) > 0L) return(exact[1])
  digits <- max(3L, significant_digits(lambda))
  which(abs(signif(fitted, digits) - lambda) <= written_tol * abs(lambda))
}

# The fewest significant digits that write `v` (all a double holds at most).
significant_digits <- function(v) {
  for (digits in seq_len(double_digits)) {
    if (abs(signif(v, digits) - v) <= written_tol * abs(v)) return(digits)
  }
  double_digits
}

# Relative difference within which a number counts as written at some
# number of significant digits.
written_tol <- 1e-12

# The values that cross-validation picked, by the names the fit stores them
# under (cv_choice() names them).
chosen_lambda_names <- c("lambda_min", "lambda_1se")

named_lambda <- function(object, name) {
  if (!(length(name) == 1L && !is.na(name) && name %in% chosen_lambda_names)) {
    stop_lambda_not_one(name)
  }
  if (is.null(object$cv)) {
    stop(sprintf(paste("`lambda` = \"%s\" needs a cross-validated fit; this one is from vorn(),",
                       "so give one of fit$lambda or fit with vorn_cv()"),
                 name), call. = FALSE)
  }
  object[[name]]
}

stop_lambda_not_one <- function(lambda) {
  stop(sprintf("`lambda` must be one number, %s, not %s",
               paste(quoted(chosen_lambda_names), collapse = " or "), describe(lambda)),
       call. = FALSE)
}
