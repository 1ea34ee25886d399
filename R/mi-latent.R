# Imputations drawn from the ordinal latent model (see latent-fit.R):
# vorn_mi(method = "latent"). Each item's answers are a latent normal score
# cut at thresholds, the scores follow a factor model, and a missing answer
# is the category in which its drawn score falls. Each imputation carries
# the uncertainty about the model through a bootstrap of the respondents
# (thresholds and factor model re-estimated on the sample), and that of the
# answers given the model through a draw of each row's factors from their
# posterior given the row's observed answers: a row's missing answers share
# the draw, and so vary together as the model says they do.

# Sweeps of the fit to all the data before its scores are kept: each
# re-estimates the model (mi_latent_em_rounds of EM) from the drawn scores.
mi_latent_burn <- 20L
mi_latent_em_rounds <- 3L
# Sweeps re-estimating the model on a bootstrap sample, started from the
# fit to all the data and its scores.
mi_latent_refit <- 5L
# Sweeps of the data's own scores under a sample's thresholds and model
# (held) before the factors are drawn given them.
mi_latent_chain <- 2L
# Factors beyond the count of least BIC: one more than the donors take.
# On bfi with answers removed, the correlation of two scale scores covered
# 89.7 % with one factor beyond it and 95.3 % with two; elsewhere both
# covered alike (bench/README.md, Findings).
mi_latent_beyond <- 2L

# The `m` completed data sets of the data of `setup` (from mi_setup()),
# drawn from the latent model, and how its number of factors was chosen
# (mi_latent_beyond more than the count of least BIC of the factor model
# of the standardised answers, unless `nfactors` sets it); `progress()` is
# called once for the model and once per imputation.
impute_latent_draws <- function(setup, m, nfactors, progress) {
  observed <- setup$mat
  problem <- latent_problem(observed, setup$values, setup$continuous)
  problem$em_rounds <- mi_latent_em_rounds
  groups <- pattern_groups(is.na(observed))
  y <- standardise(observed, setup$center, setup$scale)
  chosen <- with_blas_threads_for(length(y), choose_factor_model(y, groups, nfactors,
                                                                 beyond = mi_latent_beyond))
  rm(y)
  # The count's factor model of the standardised answers starts the fit:
  # the items' latent scores have about their means and variances. The
  # imputations are to reproduce the answers as given, careless ones too:
  # the model's share of careless answers, which keeps stray answers from
  # bending a completion, is held at zero. With it, on bfi with answers
  # removed the A-C correlation came out +0.015 above the complete data's
  # and its interval covered 88 % (bench/README.md, Findings).
  start <- chosen$model
  start$careless <- 0
  full <- latent_sweeps(problem, start, problem$cells$value, burn = mi_latent_burn,
                        average = 1L)[c("mu", "B", "psi", "careless", "value")]
  problem$by_column <- split(seq_along(problem$cells$col), factor(problem$cells$col + 1L,
                                                                  seq_len(problem$p)))
  problem$category <- cell_categories(problem, observed)
  progress()
  run_imputations(setup, m, function() draw_latent_imputation(setup, problem, full, groups),
                  chosen, "latent", progress)
}

# Per observed cell of `problem` (row by row), the position of its answer
# among its item's candidates; NA in continuous columns. The cells of each
# column are `problem$by_column`.
cell_categories <- function(problem, mat) {
  value <- t(mat)[t(!is.na(mat))]
  out <- rep(NA_integer_, length(value))
  for (j in which(!problem$continuous)) {
    at <- problem$by_column[[j]]
    out[at] <- match(value[at], problem$candidates[[j]])
  }
  out
}

# `problem` with its items' intervals under the thresholds `cuts`; the
# continuous columns keep their points.
with_cuts <- function(problem, cuts) {
  for (j in which(!problem$continuous)) {
    at <- problem$by_column[[j]]
    k <- problem$category[at]
    problem$lower[at] <- cuts[[j]][k]
    problem$upper[at] <- cuts[[j]][k + 1L]
  }
  problem
}

# The problem of the bootstrap sample `rows` (each row as often as drawn),
# its cells those of the rows in `problem`, with their scores `value`.
sample_problem <- function(problem, rows, missing, value) {
  cells <- problem$cells
  start <- cells$row_start
  counts <- diff(start)[rows]
  at <- sequence(counts, from = start[rows] + 1L)
  groups <- pattern_groups(missing[rows, , drop = FALSE])
  list(cells = list(col = cells$col[at], row_start = c(0L, cumsum(counts)), value = value[at],
                    n = cells$n, p = cells$p),
       lower = problem$lower[at], upper = problem$upper[at], sizes = problem$sizes,
       label = group_labels(groups, length(rows)), groups = length(groups),
       em_rounds = problem$em_rounds)
}

# One imputation: the model refitted to a bootstrap sample of the rows,
# warm-started from the fit to all of them (`full`), then each row's scores
# drawn under it given the row's answers, its factors drawn given those
# scores, and each missing answer the candidate whose interval holds the
# score they give.
draw_latent_imputation <- function(setup, problem, full, groups) {
  mat <- setup$mat
  rows <- sample.int(problem$n, replace = TRUE)
  cuts <- bootstrap_cuts(problem, mat, rows)
  own <- with_cuts(problem, cuts)
  drawn <- sample_problem(own, rows, is.na(mat), full$value)
  model <- latent_sweeps(drawn, full, drawn$cells$value, burn = mi_latent_refit,
                         average = 1L)[c("mu", "B", "psi", "careless")]
  rm(drawn)
  chain <- latent_sweeps(own, model, full$value, burn = 0L, average = mi_latent_chain)
  own$cells$value <- chain$value
  post <- factor_posterior(mat, model, groups, own$cells)
  rm(chain)
  f <- draw_factors(post, groups, problem$n)
  missing <- which(is.na(mat))
  i <- (missing - 1L) %% nrow(mat) + 1L
  j <- (missing - 1L) %/% nrow(mat) + 1L
  score <- model$mu[j] + stats::rnorm(length(missing), sd = sqrt(model$psi[j]))
  if (ncol(f) > 0L) score <- score + rowSums(f[i, , drop = FALSE] * model$B[j, , drop = FALSE])
  filled <- mat
  filled[missing] <- latent_answers(problem, cuts, score, j)
  rebuild_columns(filled, setup$x, setup$modelled, setup$values, cells = is.na(mat),
                  continuous = setup$continuous)
}

# Each item's thresholds re-read off the answers of the bootstrap sample
# `rows`, as latent_cut_points() reads them off the counts. A candidate
# that the data hold but the sample does not counts half an answer, so that
# the data's answers of it keep an interval of their own.
bootstrap_cuts <- function(problem, mat, rows) {
  lapply(seq_len(problem$p), function(j) {
    if (problem$continuous[j]) return(NULL)
    candidates <- problem$candidates[[j]]
    k <- length(candidates)
    counts <- tabulate(match(mat[rows, j], candidates), k)
    held <- tabulate(match(mat[, j], candidates), k) > 0L
    counts[held & counts == 0L] <- 0.5
    latent_cut_points(counts)
  })
}

# A draw of every row's factors from their normal posterior (`post`, from
# factor_posterior()): the row's mean plus the Cholesky factor of its
# group's covariance times standard normals.
draw_factors <- function(post, groups, n) {
  r <- ncol(post$mean)
  f <- post$mean
  if (r == 0L) return(f)
  noise <- matrix(stats::rnorm(n * r), n, r)
  for (g in seq_along(groups)) {
    at <- groups[[g]]
    root <- chol(matrix(post$cov[g, ], r, r))
    f[at, ] <- f[at, , drop = FALSE] + noise[at, , drop = FALSE] %*% root
  }
  f
}

# The answers of drawn latent scores `score` of columns `cols`: an item's
# candidate whose interval under `cuts` holds the score, a continuous
# column's score on the column's own scale.
latent_answers <- function(problem, cuts, score, cols) {
  out <- numeric(length(score))
  for (j in unique(cols)) {
    at <- which(cols == j)
    out[at] <- if (problem$continuous[j]) {
      score[at] * problem$scale[j] + problem$center[j]
    } else {
      inner <- cuts[[j]][-c(1L, length(cuts[[j]]))]
      problem$candidates[[j]][findInterval(score[at], inner) + 1L]
    }
  }
  out
}

# The latent model has no columns of categories: imputing them beside the
# items is the donors' work.
latent_categories_refused <- function(setup) {
  names <- column_labels(setup$x)[vapply(setup$categories, `[[`, integer(1), "position")]
  sprintf(paste("method = \"latent\" imputes items and continuous columns, not columns of",
                "categories (%s); use method = \"donors\", which imputes them, or name them",
                "in `exclude` to leave them as they are"), some_labels(names, seq_along(names)))
}
