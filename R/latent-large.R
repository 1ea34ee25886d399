# The latent model on large data. Its cross-validation fits the path of
# factor counts in every fold, and each fit sweeps every observed answer
# some fifteen times: on 200,000 x 300 that is hours. From
# latent_large_cells cells (the option quvera.latent_large_cells) the count
# is chosen on a random sample of rows holding about latent_sample_answers
# answers (the option quvera.latent_sample_answers): the folds hide their
# answers in those rows and fit the sample's path, and the count of least
# error (or the count the curve chooses) is then fitted once on all rows,
# starting from the sample's model of that count (bench/README.md,
# Findings).
latent_large_cells <- 1e6
latent_sample_answers <- 1e6

latent_is_large <- function(dims) {
  prod(as.numeric(dims)) >= getOption("quvera.latent_large_cells", latent_large_cells)
}

# The latent model's problem of a setup. On large data its cells wait for
# the fit on all rows (see latent_rows_problem()): until then it holds the
# items' thresholds and candidates, the number of answers, and `sample`,
# the rows drawn (`rows`), their matrix (`mat`) and their own problem,
# whose starting scores give the path's numbers of factors.
latent_setup_problem <- function(setup) {
  mat <- setup$mat
  values <- setup$columns$values
  continuous <- setup$columns$continuous
  if (latent_is_large(dim(mat))) {
    problem <- c(latent_margins(observed_cells(mat), values, continuous),
                 list(continuous = continuous, n = nrow(mat), p = ncol(mat)))
    rows <- latent_sample_rows(problem)
    problem$sample <- list(rows = rows, mat = mat[rows, , drop = FALSE])
    problem$sample$problem <- latent_problem(problem$sample$mat, values, continuous)
    counted <- problem$sample$problem
  } else {
    problem <- counted <- latent_problem(mat, values, continuous)
  }
  problem$ranks <- with_one_blas_thread(latent_ranks(counted, latent_most(setup$control)))
  problem$d_max <- problem$ranks$d_max
  if (!is.null(problem$sample)) problem$sample$problem$ranks <- problem$ranks
  list(problem = problem, cells = NULL, lambda = problem$ranks$lambda)
}

# The problem of all rows of a large fit under its margins, from the data
# read again (they were checked when first read; the dense copy goes once
# the cells are built). The folds' garbage goes first.
latent_rows_problem <- function(setup) {
  margins <- setup$problem
  release_memory()
  mat <- scored_answers(read_columns(setup$x, setup$columns$modelled)$mat, setup$columns)
  latent_problem(mat, setup$columns$values,
                 margins$continuous, cuts = margins$cuts, candidates = margins$candidates,
                 center = margins$center, scale = margins$scale)
}

# Rows drawn at random, as many as hold about the sample's answers (all
# rows where they hold fewer), in their order in the data.
latent_sample_rows <- function(problem) {
  answers <- getOption("quvera.latent_sample_answers", latent_sample_answers)
  per_row <- problem$answers / problem$n
  size <- min(problem$n, ceiling(answers / max(per_row, 1)))
  sort(sample.int(problem$n, size))
}

# The setup without the dense data once the problem holds what the fits
# read: on large data only the sample's rows stay, in the problem.
latent_lean <- function(setup) {
  if (is.null(setup$problem$sample)) return(setup)
  setup$mat <- NULL
  gc(verbose = FALSE)
  setup
}

# The hidden answers of the folds the latent model fits, the first
# cv_latent_folds of them, as positions in the matrix the folds fit: the
# data's, or on large data the sample's, whose rows keep their answers'
# folds. Each fold hides its share of the answers whatever the number
# fitted, so the curve's bend stays where all the folds put it.
latent_fold_sets <- function(setup, observed, fold) {
  sample <- setup$problem$sample
  if (!is.null(sample)) {
    n <- setup$dims[1]
    at <- match((observed - 1L) %% n + 1L, sample$rows)
    kept <- !is.na(at)
    observed <- at[kept] + (observed[kept] - 1L) %/% n * length(sample$rows)
    fold <- fold[kept]
  }
  fitted <- seq_len(min(max(fold), setup$control$cv_latent_folds))
  lapply(fitted, function(f) observed[fold == f])
}

# Cross-validation of the latent model (see latent_cross_validate()); on
# large data, of the sample's rows, and the count the curve chooses (see
# `choose` in models.R) fitted on all rows. The path then holds that
# position alone (`kept`).
latent_model_cross_validate <- function(setup, folds, meanwhile = NULL) {
  sample <- setup$problem$sample
  if (is.null(sample)) return(latent_cross_validate(setup, folds, meanwhile))
  # The fit on all rows needs the most: refused, it is refused first.
  check_memory(setup$dims, model = latent_model, observed = setup$problem$answers)
  inner <- list(mat = sample$mat, columns = setup$columns, control = setup$control,
                lambda = setup$lambda, problem = sample$problem)
  # Only the chosen fit's model goes on, to the fit on all rows.
  done <- latent_cross_validate(inner, folds, meanwhile, average = FALSE)
  curve <- cv_curve(done$lambda, done$mae, done$exact)
  best <- match(latent_model$choose(curve, done$mae), done$lambda)
  fit <- latent_refit(latent_rows_problem(setup), done$path$fits[[best]])
  fit$spread <- done$path$fits[[best]]$spread
  done$path <- latent_path_at(fit, best, length(done$lambda), setup$problem$n)
  done
}

# The fit on all rows of the problem with the factors of `start` (a fit of
# the sample), from its model.
latent_refit <- function(problem, start) {
  model <- start[intersect(c("mu", "B", "psi", "careless"), names(start))]
  latent_step(problem, list(model = model, value = problem$cells$value), ncol(model$B))$fit
}

# A path of `size` positions (as latent_fit_path() returns it) of which
# only position `at` is fitted, by `fit`.
latent_path_at <- function(fit, at, size, n) {
  shape <- latent_shape(fit, n)
  one <- function(value, empty) replace(rep(list(empty), size), at, list(value))
  list(fits = one(fit, NULL), V = one(shape$V, NULL), d = one(shape$d, NULL),
       rank = replace(rep(NA_integer_, size), at, fit$rank),
       objective = rep(NA_real_, size), converged = rep(TRUE, size),
       nb_iter = rep(latent_burn_warm + latent_average, size),
       finite = replace(rep(TRUE, size), at, all(is.finite(fit$B))),
       fitted = size, kept = at)
}

# The latent model's path over setup$lambda; on large data each number of
# factors is fitted on all rows from the sample's fit of that number.
latent_model_fit <- function(setup, tick) {
  sample <- setup$problem$sample
  if (is.null(sample)) return(latent_fit_path(setup, setup$problem, tick))
  path <- latent_fit_path(setup, sample$problem, keep = FALSE)
  problem <- latent_rows_problem(setup)
  ranks <- path$rank
  refits <- lapply(unique(ranks), function(rank) {
    fit <- latent_refit(problem, path$fits[[match(rank, ranks)]])
    for (i in which(ranks == rank)) tick(i)
    fit
  })
  path <- latent_path_of(refits, ranks, setup$problem$n)
  path$nb_iter <- rep(latent_burn_warm + latent_average, length(ranks))
  path
}

# Bytes of a fit on large data: the dense data while the problem is built,
# per observed answer its column, interval, score and the sweeps' copies,
# and per row the posterior moments of the factors (at most
# latent_rank_max), returned and kept.
latent_large_memory <- function(dims, observed) {
  r <- latent_rank_max
  8 * prod(as.numeric(dims)) + 60 * as.numeric(observed) +
    8 * 3 * (r + r^2) * as.numeric(dims[1])
}

# The completion of path position i a column at a time, by `summary` of
# each missing answer's predictive distribution (see latent_point()):
# function(j, rows) gives column j's cells `rows`.
latent_columns <- function(object, i, summary = "median") {
  force(summary)
  function(j, rows) latent_point(object, i, rows, rep(j, length(rows)), summary)
}

# vorn_cv()'s model on data the factored solver takes by default: the
# latent model, where the settings leave the choice free (see
# latent_may_replace()). On the scale suite's questionnaires it had the
# lower held-out error in less time (bench/README.md, Findings).
large_data_model <- function(setup, given) {
  if (setup$solver != "factored" || !latent_may_replace(setup, given)) return(setup)
  switched_model(setup, "latent")
}
