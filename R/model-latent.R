# The ordinal latent model as a completion model (see models.R and
# latent-fit.R). Its path has one number of factors per penalty value: the
# relative penalty lambda keeps the factors whose singular values in the
# starting scores exceed lambda * d_max, and the default path has one value
# per count, 0 factors at lambda = 1. A fit keeps, per value, the factor
# model and each row's posterior moments, and forms its completion and the
# predictive distributions from them when asked.

latent_model <- list(
  name = "latent",
  # It fits the answers' likelihood, not a loss; the loss argument keeps its
  # default.
  losses = "pseudo_huber",
  takes = function(loss, cells) FALSE,
  # The default path depends on the data: problem() gives it.
  lambda_grid = function(control) NULL,
  # Its matrices are a few columns wide: BLAS threads would only contend.
  problem = function(setup) latent_setup_problem(setup),
  memory = function(dims, jobs, observed) {
    if (latent_is_large(dims)) return(latent_large_memory(dims, observed))
    r <- latent_rank_max
    # The rows' posterior moments, and as much again for the gains the
    # sweeps keep while the model is held.
    per_job <- 8 * (6 * observed + 2 * (r + r^2) * as.numeric(dims[1]) +
                      4 * prod(as.numeric(dims)))
    8 * prod(as.numeric(dims)) * 3 + per_job * jobs
  },
  memory_held = "its observed cells, latent scores and posterior moments",
  lean = function(setup) latent_lean(setup),
  fit = function(setup, tick) with_one_blas_thread(latent_model_fit(setup, tick)),
  fold_sets = function(setup, observed, fold) latent_fold_sets(setup, observed, fold),
  cross_validate = function(setup, folds, meanwhile = NULL) {
    with_one_blas_thread(latent_model_cross_validate(setup, folds, meanwhile))
  },
  choose = function(cv, fold_mae) latent_chosen_lambda(cv, fold_mae),
  store = function(setup, path, kept, relax) {
    list(relax = NULL, index = NULL, continuous_L = NULL, U = NULL, d = path$d[kept],
         noise = vapply(path$fits[kept], function(f) mean(f$psi), numeric(1)),
         own = list(latent = list(cuts = setup$problem$cuts,
                                  candidates = setup$problem$candidates,
                                  fits = path$fits[kept])))
  },
  L = function(object, i) latent_L(with_latent_moments(object, i), i),
  completion = function(object, i, summary = "median") {
    latent_columns(with_latent_moments(object, i), i, summary)
  },
  probabilities = function(object, i) latent_probability_table(with_latent_moments(object, i), i),
  predict = function(object, i, y) latent_predict(object, i, y)
)

# The most factors of a path: rank_max of vorn_control(), else
# latent_rank_max.
latent_most <- function(control) {
  min(control$rank_max %||% latent_rank_max, latent_rank_max)
}

# The path over setup$lambda as fit_path() returns it, with the latent fits
# as `fits`. Penalty values of the same number of factors share one fit.
# `visit(i, fits)` after each number of factors (i its last position)
# returns whether to go on; without `keep`, the fits drop the rows'
# posterior moments (see latent_path()).
latent_fit_path <- function(setup, problem, tick = function(i) NULL,
                            visit = function(i, fit) TRUE, keep = TRUE) {
  lambda <- setup$lambda
  ranks <- rank_of_lambda(lambda, problem$ranks)
  distinct <- unique(ranks)
  last <- function(k) max(which(ranks == distinct[k]))
  fits <- latent_path(problem, distinct, visit = function(k, fit) visit(last(k), fit),
                      tick = function(k) for (i in which(ranks == distinct[k])) tick(i),
                      keep = keep)
  latent_path_of(fits, ranks, problem$n)
}

# The path of the latent fits `fits`, one per distinct number of factors of
# `ranks` (the counts of the penalty values) from the first on, on `n` rows.
latent_path_of <- function(fits, ranks, n) {
  distinct <- unique(ranks)
  fitted <- max(which(ranks == distinct[length(fits)]))
  at <- match(ranks[seq_len(fitted)], distinct)
  shape <- lapply(fits, latent_shape, n = n)
  list(fits = fits[at], V = lapply(shape[at], `[[`, "V"), d = lapply(shape[at], `[[`, "d"),
       rank = ranks[seq_len(fitted)], objective = rep(NA_real_, fitted),
       converged = rep(TRUE, fitted), nb_iter = rep(latent_burn + latent_average, fitted),
       finite = vapply(fits[at], function(f) all(is.finite(f$B)), logical(1)),
       fitted = fitted)
}

# The covariance B B' of a fit's scores as the low-rank fits describe theirs
# (see factor_loadings()): its right singular vectors V, and d with
# V diag(d^2 / n) V' = B B'.
latent_shape <- function(fit, n) {
  if (ncol(fit$B) == 0L) return(list(V = matrix(0, nrow(fit$B), 0L), d = numeric(0)))
  s <- svd(fit$B)
  list(V = s$u, d = s$d * sqrt(n))
}

# The completed matrix at path position i: observed answers as they are,
# each missing one by `summary` of its predictive distribution (see
# latent_point()).
latent_L <- function(object, i, summary = "median") { # nolint: object_name_linter. L is the matrix's name.
  mat <- unname(fit_data(object))
  storage.mode(mat) <- "double"
  column <- latent_columns(object, i, summary)
  for (j in seq_len(ncol(mat))) {
    rows <- which(is.na(mat[, j]))
    if (length(rows) > 0L) mat[rows, j] <- column(j, rows)
  }
  mat
}

# The predictive distribution of every missing answer of an item at path
# position i (blended, see latent_blend()): one row per cell and candidate,
# with the cell's row number, its column's name, the candidate and its
# probability.
latent_probability_table <- function(object, i) {
  problem <- latent_fit_problem(object)
  fits <- latent_blend(object, i)
  probability_table(object, which(!problem$continuous), function(j, rows) {
    latent_column_probabilities(problem, fits, j, rows)
  })
}

# The blended predictive probabilities of the cells `rows` of item j under
# the fits `fits` of the problem `problem`: `prob`, a row per cell and a
# column per candidate, and the `candidates`.
latent_column_probabilities <- function(problem, fits, j, rows) {
  predictives <- blend_predictive(fits, rows, rep(j, length(rows)))
  list(prob = blend_probabilities(problem$cuts[[j]], predictives, seq_along(rows)),
       candidates = problem$candidates[[j]])
}

# The predictive distributions of the missing answers of the fit's columns
# `columns`, one row per cell and candidate, with the cell's row number, its
# column's name, the candidate and its probability; `distribution(j, rows)`
# gives those of column j's missing rows as latent_column_probabilities()
# does.
probability_table <- function(object, columns, distribution) {
  mat <- fit_data(object)
  names <- column_labels(object$x)[object$modelled]
  pieces <- lapply(columns, function(j) {
    rows <- which(is.na(mat[, j]))
    if (length(rows) == 0L) return(NULL)
    cells <- distribution(j, rows)
    data.frame(row = rep(rows, each = length(cells$candidates)), column = names[j],
               value = rep(cells$candidates, times = length(rows)),
               prob = as.vector(t(cells$prob)), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, pieces)
  if (is.null(out)) {
    out <- data.frame(row = integer(0), column = character(0), value = numeric(0),
                      prob = numeric(0), stringsAsFactors = FALSE)
  }
  rownames(out) <- NULL
  out
}

# A point completion of cells (rows, cols) from their predictive
# distributions at path position i, blended (see latent_blend()): the
# candidate holding its median, the most probable candidate, or the
# expected answer; continuous columns take their predictive mean.
latent_point <- function(object, i, rows, cols, summary) {
  predictives <- blend_predictive(latent_blend(object, i), rows, cols)
  blend_point(latent_fit_problem(object), predictives, cols, summary, object$levels)
}

# Probabilities of each category (columns) of answers whose scores are
# N(mean, sd^2) (rows), but for a share `careless` of careless answers, any
# category alike.
latent_probabilities <- function(cuts, mean, sd, careless = 0) {
  upper <- stats::pnorm(outer(-mean, cuts[-1], `+`) / sd)
  lower <- stats::pnorm(outer(-mean, cuts[-length(cuts)], `+`) / sd)
  prob <- pmax(upper - lower, 0)
  (1 - careless) * prob / rowSums(prob) + careless / ncol(prob)
}

# What the completion reads of the fit's problem.
latent_fit_problem <- function(object) {
  list(cuts = object$latent$cuts, candidates = object$latent$candidates,
       continuous = is_continuous(object), center = object$center, scale = object$scale)
}

# Predictions for new rows `y` (standardised by the fit's centre and scale,
# which leave the items as they are): each blended fit's model held (see
# latent_blend()), their observed scores drawn within their answers'
# intervals, and each missing answer at the candidate of its blended
# predictive median (continuous columns standardised).
latent_predict <- function(object, i, y) {
  missing <- which(is.na(y))
  if (length(missing) == 0L) return(y)
  new <- latent_new_row_fits(object, i, y)
  problem <- new$problem
  rows <- (missing - 1L) %% nrow(y) + 1L
  cols <- (missing - 1L) %/% nrow(y) + 1L
  fitted <- blend_point(problem, blend_predictive(new$fits, rows, cols), cols)
  continuous <- problem$continuous[cols]
  fitted[continuous] <- (fitted[continuous] - problem$center[cols[continuous]]) /
    problem$scale[cols[continuous]]
  y[missing] <- fitted
  y
}

# The latent problem of new rows `y` (as latent_predict() takes them) and
# the fits blended at path position i with the rows' posterior moments:
# each fit's model held, the rows' observed scores drawn within their
# answers' intervals.
latent_new_row_fits <- function(object, i, y) {
  problem <- latent_new_rows(object, y)
  fits <- lapply(latent_blend(object, i), function(fit) {
    if (ncol(fit$B) == 0L) return(fit)
    drawn <- latent_sweeps(problem, fit, problem$cells$value, burn = 0L)
    fit$mean <- drawn$mean
    fit$second <- drawn$second
    fit
  })
  list(problem = problem, fits = fits)
}

# The latent problem of the fit's own data, under its thresholds: the one
# it was fitted to.
latent_data_problem <- function(object) {
  latent_problem_under(latent_fit_problem(object), unname(fit_data(object)))
}

# The latent problem of the matrix `mat` (the modelled columns, continuous
# ones on their own scale) under a fit's margins `fitted` (see
# latent_fit_problem()).
latent_problem_under <- function(fitted, mat) {
  latent_problem(mat, NULL, fitted$continuous, cuts = fitted$cuts,
                 candidates = fitted$candidates, center = fitted$center, scale = fitted$scale)
}

# The latent problem of new rows under a fit's thresholds. An answer that is
# not a candidate takes the interval of the candidate nearest to it.
latent_new_rows <- function(object, y) {
  fitted <- latent_fit_problem(object)
  mat <- y
  continuous <- fitted$continuous
  for (j in which(!continuous)) {
    candidates <- fitted$candidates[[j]]
    v <- mat[, j]
    known <- !is.na(v)
    mat[known, j] <- candidates[max.col(-abs(outer(v[known], candidates, "-")),
                                        ties.method = "first")]
  }
  mat[, continuous] <- unstandardise(mat[, continuous, drop = FALSE], fitted$center[continuous],
                                     fitted$scale[continuous])
  latent_problem_under(fitted, mat)
}
