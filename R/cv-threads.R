# Cross-validation on threads: the folds' paths and the refit on all cells
# run side by side in this process, value by value. At each penalty value
# one native call runs the next value of every path still going, on up to
# `cores` threads; R then scores the folds and decides which go on. This
# shares the cores without forking, whose copying of the R session costs
# more than a small fit, and the refit stops with the first fold that stops.
# Each path's runs are those it would make alone, so the fit is the same as
# with the folds one after another.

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
    steppers[[f + 1L]] <- path_stepper(folds[[f]]$problem, setup$lambda, setup$loss, control,
                                       keep = FALSE, visit = folds[[f]]$visit)
  }
  steppers[[1L]] <- path_stepper(setup$problem, setup$lambda, setup$loss, control,
                                 tick = progress_reporter(control$progress, setup$lambda,
                                                          "cross-validation, "))
  paths <- run_paths_together(steppers, control$cores,
                              follows = c(TRUE, rep(FALSE, length(folds))))
  list(path = paths[[1L]], folds = Map(function(fold, path) fold$scores(path), folds, paths[-1L]))
}

# Runs the paths of `steppers` (see path_stepper()) value by value, the runs
# of each value on up to `threads` threads, until every path has stopped.
# The caller holds OpenBLAS to one thread: the runs share the cores. A
# path marked in `follows` stops as soon as any other has stopped. Returns
# the paths.
run_paths_together <- function(steppers, threads, follows = rep(FALSE, length(steppers))) {
  going <- rep(TRUE, length(steppers))
  i <- 0L
  while (any(going)) {
    i <- i + 1L
    now <- which(going)
    fits <- .Call(`_Quvera_path_run_together`, lapply(steppers[now], `[[`, "session"),
                  vapply(steppers[now], function(s) s$penalty(i), numeric(1)),
                  as.integer(threads))
    for (j in seq_along(now)) going[now[j]] <- steppers[[now[j]]]$absorb(i, fits[[j]])
    rm(fits)
    if (!all(going[!follows])) going[follows] <- FALSE
    collect_if(any(vapply(steppers, `[[`, logical(1), "large")))
  }
  lapply(steppers, function(s) s$path())
}
