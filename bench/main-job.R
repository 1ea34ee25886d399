# The main job, timed side by side in one process: vorn_cv() + complete() with
# all defaults against the baseline completions, on bfi25 and on the simulated
# 4000 x 135 questionnaire, 10 % of the observed answers held out (seed 1).
#
#   R_LIBS=<lib> Rscript bench/main-job.R [options]
#
#   --data=a,b             data sets (default bfi25,sim4000x135)
#   --methods=a,b          among quvera, median, svd, empca, mice (default all)
#   --skip=method:data,..  pairs not to run, e.g. quvera:sim4000x135
#   --repeats=N            runs per method and data set, interleaved; the
#                          median time is reported (default 1)
#   --out=FILE             copy of the report (default bench/main-job.out)
#
# Goals checked: bfi25 in at most 5 s, the 4000 x 135 questionnaire in at most
# 60 s, and never slower than mice on the same data. Run from the package root.

source("bench/datasets.R")
source("bench/baselines.R")
source("bench/machine.R")

opts <- parse_options()
sets <- bench_data_sets()
data_names <- option_names(if (is.null(opts$data)) "bfi25,sim4000x135" else opts$data,
                           names(sets), "data set")
method_names <- option_names(opts$methods, names(bench_methods()), "method")
skip <- if (is.null(opts$skip)) character(0) else strsplit(opts$skip, ",", fixed = TRUE)[[1]]
repeats <- if (is.null(opts$repeats)) 1L else as.integer(opts$repeats)
out_file <- if (is.null(opts$out)) "bench/main-job.out" else opts$out
goal_seconds <- c(bfi25 = 5, sim4000x135 = 60)

sink(out_file, split = TRUE)
cat("Main job: vorn_cv() + complete() with defaults against the baselines\n")
cat(machine_lines(), sep = "\n")
cat(sprintf("Repeats: %d (median seconds)%s\n\n", repeats,
            if (length(skip)) sprintf("; not run: %s", paste(skip, collapse = ", ")) else ""))

rows <- list()
for (d in data_names) {
  x <- sets[[d]]$load()
  split <- holdout_split(x, seed = 1L)
  run <- method_names[!paste0(method_names, ":", d) %in% skip]
  secs <- matrix(NA_real_, repeats, length(run), dimnames = list(NULL, run))
  scores <- list()
  # Interleaved repeats, so a slow spell of the shared machine does not fall
  # on one method only.
  for (r in seq_len(repeats)) {
    for (m in run) {
      fn <- bench_methods()[[m]]
      gc(verbose = FALSE)
      t0 <- proc.time()[["elapsed"]]
      out <- tryCatch(if ("seed" %in% names(formals(fn))) fn(split$train, seed = 1L)
                      else fn(split$train), error = function(e) e)
      secs[r, m] <- proc.time()[["elapsed"]] - t0
      scores[[m]] <- if (inherits(out, "error")) {
        cat(sprintf("  %s failed: %s\n", m, conditionMessage(out)))
        c(mae = NA, exact = NA)
      } else held_out_scores(out, split$hidden, split$truth)
      cat(sprintf("[%s] %s %s run %d: %.2f s\n", format(Sys.time(), "%H:%M:%S"), d, m, r,
                  secs[r, m]))
    }
  }
  cat(sprintf("\n== %s: %d x %d, %.1f %% missing before the hold-out, %d answers held out ==\n",
              d, nrow(x), ncol(x), 100 * mean(is.na(x)), length(split$hidden)))
  cat(sprintf("  %-8s %9s %8s %8s\n", "method", "seconds", "MAE", "exact"))
  med <- apply(secs, 2, stats::median)
  for (m in run) {
    cat(sprintf("  %-8s %9.2f %8.4f %8.4f\n", m, med[[m]], scores[[m]][["mae"]],
                scores[[m]][["exact"]]))
    rows[[length(rows) + 1L]] <- data.frame(data = d, method = m, seconds = med[[m]],
                                            mae = scores[[m]][["mae"]],
                                            exact = scores[[m]][["exact"]])
  }
  if ("quvera" %in% run) {
    q <- med[["quvera"]]
    if (d %in% names(goal_seconds)) {
      cat(sprintf("  goal: at most %g s: %.1f s, %s\n", goal_seconds[[d]], q,
                  if (q <= goal_seconds[[d]]) "met" else "NOT met"))
    }
    if ("mice" %in% run) {
      cat(sprintf("  goal: not slower than mice: %.1f s vs %.1f s (ratio %.2f), %s\n", q,
                  med[["mice"]], q / med[["mice"]], if (q <= med[["mice"]]) "met" else "NOT met"))
    }
  }
}
cat("\n")
sink()
