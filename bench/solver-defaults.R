# The main job (vorn_cv() + complete()) under sets of solver settings, on
# every data set of datasets.R with 10 % of the answers held out: seconds,
# iterations of the refit, chosen penalty and held-out MAE per split, and a
# summary against the first set. The sets are written out in full, so the
# comparison does not depend on the package's defaults of the day.
#
#   R_LIBS=<lib> Rscript bench/solver-defaults.R [--sets=a,b] [--data=a,b]
#                [--splits=N] [--csv=FILE] [--out=FILE]
#
# Every fit runs in this process with one BLAS thread and cores = 1, the
# settings interleaved within each split. Run from the package root.

source("bench/datasets.R")
source("bench/baselines.R")
source("bench/machine.R")
suppressPackageStartupMessages(library(Quvera))

settings <- list(
  before = list(mu = 0.01, delta = 1.5, nlambda = 20L),
  after = list(mu = 0.03, delta = 1.5, nlambda = 14L),
  mu_0.03 = list(mu = 0.03, delta = 1.5, nlambda = 20L),
  nlambda_12 = list(mu = 0.01, delta = 1.5, nlambda = 12L),
  mu_0.03_nlambda_12 = list(mu = 0.03, delta = 1.5, nlambda = 12L),
  delta_1.75 = list(mu = 0.01, delta = 1.75, nlambda = 20L),
  delta_2 = list(mu = 0.01, delta = 2, nlambda = 20L)
)

opts <- parse_options()
set_names <- option_names(if (is.null(opts$sets)) "before,after" else opts$sets,
                          names(settings), "setting")
sets <- option_names(opts$data, names(bench_data_sets()), "data set")
splits <- if (is.null(opts$splits)) 4L else as.integer(opts$splits)
csv_file <- if (is.null(opts$csv)) "bench/solver-defaults.csv" else opts$csv
out_file <- if (is.null(opts$out)) "bench/solver-defaults.out" else opts$out
Sys.setenv(OPENBLAS_NUM_THREADS = "1")

sink(out_file, split = TRUE)
cat("The main job under solver settings (vorn_cv() + complete(), 10 % held out)\n")
cat(machine_lines(), sep = "\n")
for (s in set_names) {
  cat(sprintf("  %-20s %s\n", s, paste(names(settings[[s]]), unlist(settings[[s]]),
                                        sep = " ", collapse = ", ")))
}
cat("\n")
rows <- list()
for (name in sets) {
  x <- bench_data_sets()[[name]]$load()
  for (split in seq_len(splits)) {
    s <- holdout_split(x, seed = split)
    for (set in set_names) {
      control <- do.call(vorn_control, c(list(progress = FALSE, cores = 1L), settings[[set]]))
      gc(verbose = FALSE)
      seconds <- system.time(completed <- suppressWarnings(suppressMessages(
        impute_quvera(s$train, seed = split, control = control))))[["elapsed"]]
      row <- data.frame(data = name, split = split, setting = set, seconds = seconds,
                        iterations = attr(completed, "iterations"),
                        values = attr(completed, "values"), lambda = attr(completed, "lambda"),
                        mae = mean(abs(completed[s$hidden] - s$truth)))
      rows[[length(rows) + 1L]] <- row
      cat(sprintf("[%s] %s split %d %-20s %6.2f s %4d iterations MAE %.4f lambda %.4f\n",
                  format(Sys.time(), "%H:%M:%S"), name, split, set, seconds, row$iterations,
                  row$mae, row$lambda))
      utils::write.csv(do.call(rbind, rows), csv_file, row.names = FALSE)
    }
  }
}

res <- do.call(rbind, rows)
base <- res[res$setting == set_names[1], c("data", "split", "seconds", "mae")]
both <- merge(res, base, by = c("data", "split"), suffixes = c("", "_base"))
both$time_ratio <- both$seconds / both$seconds_base
both$mae_change <- 100 * (both$mae / both$mae_base - 1)
cat(sprintf("\nAgainst '%s', per data set over %d splits: time ratio (geometric mean),",
            set_names[1], splits))
cat(" held-out MAE change in % (mean, worst split)\n\n")
cat("| data | setting | time ratio | MAE change: mean, worst | MAE | seconds |\n")
cat("|---|---|---|---|---|---|\n")
for (name in sets) {
  for (set in set_names[-1]) {
    g <- both[both$data == name & both$setting == set, ]
    cat(sprintf("| %s | %s | %.2f | %+.2f, %+.2f | %.4f | %.2f |\n", name, set,
                exp(mean(log(g$time_ratio))), mean(g$mae_change), max(g$mae_change),
                mean(g$mae), mean(g$seconds)))
  }
}
cat(paste("\nOver all data sets: time ratio (geometric mean),",
          "MAE change (mean of the data sets' means)\n"))
for (set in set_names[-1]) {
  g <- both[both$setting == set, ]
  per <- tapply(g$mae_change, g$data, mean)
  cat(sprintf("  %-20s time %.2f, MAE %+.2f %% (worst data set %+.2f %%)\n", set,
              exp(mean(log(g$time_ratio))), mean(per), max(per)))
}
sink()
