# Cross-validation on threads: the folds' paths and the refit on all cells
# run side by side in this process, value by value. At each penalty value
# one native call runs the next value of every path, on up to `cores`
# threads; R then scores the folds and decides whether they go on. This
# shares the cores without forking, whose copying of the R session costs
# more than a small fit. All paths stop with the first fold that stops: the
# curve keeps only the values that every fold reached. Each path's runs are
# those it would make alone, so the fit is the same as with the folds one
# after another.

# Problems of at most this many cells cross-validate on threads when no
# future plan is set: every fold's session is held at once, so larger ones
# fork a few jobs at a time instead. The option quvera.thread_max_cells
# moves the bound.
thread_max_cells <- 2e6

cv_on_threads <- function(cores, cells) {
  cores > 1L && cells <= getOption("quvera.thread_max_cells", thread_max_cells) &&
    !user_plan_is_set()
}

# The folds hiding the cells `hidden` (a list, one vector per fold) and the
# refit on all cells, side by side. Returns the folds' scores and the
# refit's path up to the values that every fold reached.
cv_paths_together <- function(setup, hidden) {
  with_one_blas_thread(cv_paths_on_threads(setup, hidden))
}

cv_paths_on_threads <- function(setup, hidden) {
  control <- setup$control
  folds <- lapply(hidden, function(cells) cv_fold(setup, cells))
  steppers <- vector("list", length(folds) + 1L)
  # Sessions that were opened are ended, however the runs end.
  on.exit(for (s in steppers) if (!is.null(s)) .Call(`_Quvera_path_end`, s$session), add = TRUE)
  for (f in seq_along(folds)) {
    steppers[[f + 1L]] <- path_stepper(folds[[f]]$problem, setup$lambda, setup$loss,
                                       fold_control(control),
                                       keep = FALSE, visit = folds[[f]]$visit,
                                       tick = progress_reporter(FALSE, setup$lambda))
  }
  steppers[[1L]] <- path_stepper(setup$problem, setup$lambda, setup$loss, control,
                                 tick = progress_reporter(control$progress, setup$lambda,
                                                          "cross-validation, "))
  paths <- run_paths_together(steppers, control$cores)
  list(path = paths[[1L]], folds = Map(function(fold, path) fold$scores(path), folds, paths[-1L]))
}

# Runs the paths of `steppers` (see path_stepper()) value by value, the runs
# of each value on up to `threads` threads, until one of them stops; every
# path then ends with that value. The caller holds OpenBLAS to one thread:
# the runs share the cores. Returns the paths.
run_paths_together <- function(steppers, threads) {
  sessions <- lapply(steppers, `[[`, "session")
  large <- any(vapply(steppers, `[[`, logical(1), "large"))
  i <- 0L
  going <- TRUE
  while (going) {
    i <- i + 1L
    fits <- .Call(`_Quvera_path_run_together`, sessions,
                  vapply(steppers, function(s) s$penalty(i), numeric(1)), as.integer(threads))
    # Every path absorbs its run, also after one has said stop.
    going <- all(vapply(seq_along(steppers), function(j) steppers[[j]]$absorb(i, fits[[j]]),
                        logical(1)))
    rm(fits)
    collect_if(large)
  }
  lapply(steppers, function(s) s$path())
}
