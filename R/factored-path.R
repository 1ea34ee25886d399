# The path on the factored solver. The data live once, as their observed
# cells row by row (column, value), and the estimate as its factors
# U diag(d) V'; a cross-validation fold is a mask over the cells. One
# iteration costs a few passes over the observed cells times the rank, so
# time and memory grow with the number of answers rather than with n x p.
#
# The solver minimises the pseudo-Huber loss of the observed cells plus the
# penalty times the nuclear norm of Z, warm-started along the path. The
# completion takes, in each missing cell of an item, the candidate nearest
# the estimate. The soft-thresholded singular values shrink the estimate
# towards zero; `relax` moves them towards their unshrunk refit on the
# observed cells (0 keeps the shrunken fit, 1 takes the refit), and
# cross-validation chooses it beside the penalty.

# Data of at least this many cells use the factored solver when
# vorn_control(solver = "auto"): below it the discrete iteration is fast
# enough and was the more accurate on yes/no items (bench/README.md,
# Findings).
factored_min_cells <- 1e6

# The relaxations that vorn_cv() compares, and the one vorn() uses.
relax_grid <- c(0, 0.5, 1)
relax_default <- 1

# The factored solver stops when Z moved by less than this many times
# conv_tol: its steps are smaller than the ADMM's, and on 20,000 x 150
# planned-missing data 10 times the ADMM's tolerance kept the held-out
# error within 0.1 % at a sixth of the iterations (bench/README.md,
# Findings).
factored_tol <- 10

# Directions the solver adds beyond the previous penalty value's rank.
factored_pad <- 4L

# The observed cells of the matrix `mat` (NA = missing).
observed_cells <- function(mat) {
  .Call(`_Quvera_observed_cells`, mat)
}

# Positions of the cells in column-major order, the order of which().
cell_column_order <- function(cells) {
  .Call(`_Quvera_cell_column_order`, cells)
}

# The standardised problem of the cells in use (fold `skip` left out), as
# model_problem() builds it for the dense solver, without the dense matrix.
cell_problem <- function(cells, table, loss_const, control, continuous,
                         fold = NULL, skip = 0L) {
  moments <- .Call(`_Quvera_cell_moments`, cells, fold, skip)
  means <- moments$mean
  means[is.na(means)] <- 0
  shift <- column_standardisation(moments$count, means, moments$sd, table, control, continuous)
  const <- rep_len(model_loss_const(loss_const, shift$scale, control), cells$p)
  d_max <- .Call(`_Quvera_factored_dmax`, cells, fold, skip, shift$center, shift$scale, const)
  list(center = shift$center, scale = shift$scale, loss_const = const, d_max = d_max,
       continuous = continuous, fold = fold, skip = skip,
       mean_square = mean_square(moments, shift))
}

# Mean square of the standardised observed answers, from the columns'
# moments.
mean_square <- function(moments, shift) {
  k <- moments$count
  sd <- ifelse(is.na(moments$sd), 0, moments$sd)
  mean <- ifelse(is.na(moments$mean), 0, moments$mean)
  total <- sum((sd^2 * pmax(k - 1, 0) + k * (mean - shift$center)^2) / shift$scale^2)
  total / max(sum(k), 1)
}

# The singular values that a relaxation `relax` gives a fit.
relaxed_values <- function(fit, relax) {
  pmax((1 - relax) * fit$d + relax * fit$d_unshrunk, 0)
}

# Fits `lambda` in order on the cells of `problem` (from cell_problem()).
# After each value, `visit(i, fit)` gets the fit (u, d, d_unshrunk, v on the
# model's scale) and returns TRUE to go on; `tick(i)` reports progress.
# With `keep` the path keeps every value's factors: `U`, `d` (shrunken),
# `d_unshrunk` and `V`.
fit_path_factored <- function(cells, problem, lambda, control, keep = TRUE,
                              visit = function(i, fit) TRUE, tick = function(i) NULL) {
  k <- length(lambda)
  rank_cap <- min(cells$n, cells$p, control$rank_max %||% cells$p)
  path <- list(U = vector("list", k), V = vector("list", k), d = vector("list", k),
               d_unshrunk = vector("list", k),
               objective = rep(NA_real_, k), converged = logical(k), nb_iter = integer(k),
               rank = rep(NA_integer_, k), finite = logical(k), fitted = 0L)
  fit <- list(u = matrix(0, cells$n, 0L), d = numeric(0), v = matrix(0, cells$p, 0L))
  for (i in seq_len(k)) {
    # At or above the penalty scale the zero fit is the solution.
    max_iter <- if (lambda[i] >= 1) 0L else control$max_iter
    fit <- .Call(`_Quvera_factored_run`, cells, problem$fold, problem$skip, problem$center,
                 problem$scale, problem$loss_const, fit$u, fit$d, fit$v,
                 lambda[i] * problem$d_max, factored_tol * control$conv_tol, max_iter, rank_cap,
                 factored_pad)
    path$fitted <- i
    path$objective[i] <- fit$objective
    path$converged[i] <- fit$converged
    path$nb_iter[i] <- fit$nb_iter
    path$finite[i] <- is.finite(fit$objective)
    path$rank[i] <- length(fit$d)
    if (keep) {
      path$U[[i]] <- fit$u
      path$V[[i]] <- fit$v
      path$d[[i]] <- fit$d
      path$d_unshrunk[[i]] <- fit$d_unshrunk
    }
    tick(i)
    if (!isTRUE(visit(i, fit))) break
  }
  path
}

# One fold of vorn_cv() on the factored solver: the cells of fold `f` are
# hidden by the mask `fold` (0 for cells in no fold), the path is fitted on
# the others, and after each penalty value the hidden cells are scored at
# every relaxation. Returns the scores as penalty values x relaxations
# matrices.
cv_fold_factored <- function(cells, fold, f, columns, loss_const, lambda, control, what) {
  problem <- cell_problem(cells, columns$values, loss_const, control, columns$continuous,
                          fold = fold, skip = f)
  mae <- exact <- matrix(NA_real_, length(lambda), length(relax_grid))
  visit <- function(i, fit) {
    for (g in seq_along(relax_grid)) {
      scores <- .Call(`_Quvera_factored_scores`, cells, fold, f, problem$center, problem$scale,
                      fit$u, relaxed_values(fit, relax_grid[g]), fit$v, columns$values,
                      columns$continuous)
      mae[i, g] <<- scores[1]
      exact[i, g] <<- scores[2]
    }
    best <- apply(mae[seq_len(i), , drop = FALSE], 1, min)
    !(control$cv_early_stop && error_turned_upward(best))
  }
  path <- fit_path_factored(cells, problem, lambda, control, keep = FALSE, visit = visit,
                            tick = progress_reporter(control$progress, lambda, what))
  list(mae = mae, exact = exact, converged = path$converged[seq_len(path$fitted)],
       finite = path$finite[seq_len(path$fitted)])
}

# The completed matrix of a factored fit at path position i, on the data's
# scale: the observed cells as they are, the rest from the factors.
factored_L <- function(object, i) { # nolint: object_name_linter. L is the matrix's name.
  .Call(`_Quvera_factored_fill`, object$cells, object$center, object$scale, object$U[[i]],
        object$d[[i]], object$V[[i]], object$values, object$continuous)
}

# The same completion one column at a time: function(j, rows) gives column
# j's completed values at `rows`.
factored_columns <- function(object, i) {
  u <- object$U[[i]]
  d <- object$d[[i]]
  v <- object$V[[i]]
  function(j, rows) {
    .Call(`_Quvera_factored_column`, object$center, object$scale, u, d, v, object$values,
          object$continuous, j, as.integer(rows))
  }
}

# Variance of one standardised cell that the estimate with singular values
# `d` leaves unexplained (see noise_variance()), from the problem's mean
# square.
factored_noise <- function(problem, d, cells) {
  total <- problem$mean_square
  if (!is.finite(total)) return(NA_real_)
  max(total - sum(d^2) / (cells$n * cells$p), 1e-3 * total, .Machine$double.xmin)
}
