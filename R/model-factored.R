# The factored solver as a completion model (see models.R): the observed
# cells and the factors of Z alone (factored-path.R), cross-validation over
# masks of the one copy of the cells (cv-factored.R). A fit keeps the
# factors U, d and V, d relaxed by `relax`, and forms its completion when
# asked for.

factored_model <- list(
  name = "factored",
  losses = "pseudo_huber",
  takes = function(loss, cells) loss == "pseudo_huber" && cells >= factored_min_cells,
  lambda_grid = function(control) default_grid(control, skip_high = FALSE),
  problem = function(setup) {
    cells <- observed_cells(setup$mat)
    list(problem = cell_problem(cells, setup$columns$values, setup$loss_const, setup$control,
                                setup$columns$continuous),
         cells = cells)
  },
  memory = function(dims, jobs, observed) {
    per_job <- job_bytes_per_observed * observed +
      8 * factor_copies * factor_width * sum(as.numeric(dims))
    8 * prod(as.numeric(dims)) * dense_copies_factored + bytes_per_observed * observed +
      per_job * jobs
  },
  memory_held = "its observed cells and factors",
  # Its runs read the observed cells alone: the dense copy goes before they
  # start.
  lean = function(setup) {
    setup$mat <- NULL
    gc(verbose = FALSE)
    setup
  },
  # Its matrix products are too small to gain from BLAS threads.
  fit = function(setup, tick) {
    with_blas_threads_for(0, fit_path_factored(setup$cells, setup$problem, setup$lambda,
                                               setup$control, tick = tick))
  },
  fold_sets = function(setup, observed, fold) {
    fold_of_cells(setup$cells, fold, setup$columns$continuous)
  },
  cross_validate = function(setup, folds, meanwhile = NULL) {
    run_meanwhile(meanwhile)
    factored_cross_validate(setup, folds)
  },
  store = function(setup, path, kept, relax) {
    d <- lapply(kept, function(i) {
      relaxed_values(list(d = path$d[[i]], d_unshrunk = path$d_unshrunk[[i]]), relax)
    })
    list(relax = relax, index = NULL, continuous_L = NULL, U = path$U[kept], d = d,
         noise = vapply(d, function(v) factored_noise(setup$problem, v, setup$cells),
                        numeric(1)))
  },
  L = function(object, i) factored_L(object, i),
  completion = function(object, i) factored_columns(object, i),
  probabilities = NULL,
  predict = function(object, i, y) low_rank_predict(object, i, y)
)
