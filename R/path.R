# The path of penalty values, fitted by one call of the native routine per
# value so that R can report progress and the user can interrupt between
# values. Each call starts from the previous call's L and Theta; with rho
# restarting at mu and Z rebuilt in the first iteration, this is exactly
# the routine's own warm-started path.

# Zero-based (row, column) pairs of the cells where `which` is TRUE.
cell_pairs <- function(which) {
  pairs <- which(which, arr.ind = TRUE) - 1L
  dimnames(pairs) <- NULL
  pairs
}

# Fits `lambda` in the given order on the double matrix `mat` (NA = cell to
# complete). `tick` is called after each value (the progress bar).
fit_path <- function(mat, table, lambda, d_max, loss, loss_const, control,
                     start = start_values(mat, table), tick = function() NULL) {
  data <- mat
  dimnames(data) <- NULL
  idx_NA <- cell_pairs(is.na(data))
  idx_observed <- cell_pairs(!is.na(data))
  rank_max <- min(dim(data), control$rank_max)
  k <- length(lambda)
  L <- start$L
  Theta <- start$Theta
  path <- list(L = vector("list", k), Z = vector("list", k), objective = numeric(k),
               converged = logical(k), nb_iter = integer(k), rank = integer(k))
  for (i in seq_len(k)) {
    fit <- .Call(`_Quvera_vorn_cpp`, data, idx_NA, idx_observed, table, lambda[i],
                 d_max, rank_max, "", control$svd_tol, loss,
                 if (is.null(loss_const)) 0 else loss_const, control$delta,
                 control$mu, control$conv_tol, control$max_iter, L, Theta)
    L <- fit$L
    Theta <- fit$Theta
    path$L[[i]] <- fit$L
    path$Z[[i]] <- fit$Z
    path$objective[i] <- fit$objective
    path$converged[i] <- fit$converged
    path$nb_iter[i] <- fit$nb_iter
    path$rank[i] <- matrix_rank(fit$Z, control$svd_tol)
    tick()
  }
  path
}

# Rank of the low-rank estimate Z: its nonzero singular values are the kept
# shrunken values, all above svd_tol, the others are rounding noise. A run
# on data near the largest double can overflow; its Z has no rank.
matrix_rank <- function(Z, svd_tol) {
  if (!all(is.finite(Z))) return(NA_integer_)
  d <- svd(Z, nu = 0L, nv = 0L)$d
  if (length(d) == 0L || d[1] == 0) return(0L)
  sum(d > max(svd_tol / 2, max(dim(Z)) * .Machine$double.eps * d[1]))
}

# A text progress bar over `steps` native calls, or a silent stand-in.
# Returns the tick function and a closer for on.exit().
progress_bar <- function(show, steps) {
  if (!show || steps < 2L) return(list(tick = function() NULL, close = function() NULL))
  bar <- utils::txtProgressBar(min = 0, max = steps, style = 3)
  done <- 0
  list(tick = function() {
    done <<- done + 1
    utils::setTxtProgressBar(bar, done)
  }, close = function() close(bar))
}

# One warning for all runs that stopped at max_iter.
warn_not_converged <- function(lambda, converged, control, what = "") {
  if (all(converged)) return(invisible())
  bad <- sort(unique(lambda[!converged]), decreasing = TRUE)
  warning(sprintf(paste0("the fit%s did not converge within max_iter = %d iterations ",
                         "for lambda = %s; increase max_iter or delta, or loosen ",
                         "conv_tol, in vorn_control()"),
                  what, control$max_iter, paste(signif(bad, 3), collapse = ", ")),
          call. = FALSE)
}
