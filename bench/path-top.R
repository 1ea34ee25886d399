# The default path against the whole log grid it comes from: vorn_cv() +
# complete() on every data set of datasets.R, 10 % of the answers held out,
# 2 splits. The default path leaves out the grid's values between 0.45 and
# 1; this measures what that saves and whether the chosen penalty and the
# held-out error move. Both paths run one after the other on the same split
# and folds.
#
#   R_LIBS=<lib> Rscript bench/path-top.R [--data=a,b] [--splits=N] [--out=FILE]
#
# Run from the package root.

source("bench/datasets.R")
source("bench/baselines.R")
source("bench/machine.R")
suppressPackageStartupMessages(library(Quvera))

opts <- parse_options()
sets <- option_names(opts$data, names(bench_data_sets()), "data set")
splits <- if (is.null(opts$splits)) 2L else as.integer(opts$splits)
out_file <- if (is.null(opts$out)) "bench/path-top.out" else opts$out

control <- vorn_control(progress = FALSE)
paths <- list(
  grid = exp(seq(0, log(control$lambda_min_ratio), length.out = control$nlambda)),
  default = NULL
)

sink(out_file, split = TRUE)
cat("Default path (grid without its values between 0.45 and 1) against the whole grid\n")
cat(machine_lines(), sep = "\n")
cat("\n")
rows <- list()
for (name in sets) {
  x <- bench_data_sets()[[name]]$load()
  for (split in seq_len(splits)) {
    s <- holdout_split(x, seed = split)
    for (path in names(paths)) {
      seconds <- system.time(completed <- suppressMessages(impute_quvera(
        s$train, seed = split, control = control, lambda = paths[[path]])))[["elapsed"]]
      rows[[length(rows) + 1L]] <- data.frame(
        data = name, split = split, path = path, values = attr(completed, "values"),
        seconds = seconds, mae = mean(abs(completed[s$hidden] - s$truth)),
        lambda = attr(completed, "lambda"))
      cat(sprintf("[%s] %s split %d %-7s %6.2f s  MAE %.4f  lambda %.4f\n",
                  format(Sys.time(), "%H:%M:%S"), name, split, path, seconds,
                  tail(rows, 1)[[1]]$mae, attr(completed, "lambda")))
    }
  }
}
res <- do.call(rbind, rows)
wide <- merge(res[res$path == "grid", ], res[res$path == "default", ], by = c("data", "split"),
              suffixes = c("_grid", "_default"))
wide$time_ratio <- wide$seconds_default / wide$seconds_grid
wide$mae_change_pct <- 100 * (wide$mae_default / wide$mae_grid - 1)
cat("\nPer split: seconds and held-out MAE with the whole grid and the default path\n")
print(wide[, c("data", "split", "seconds_grid", "seconds_default", "time_ratio", "mae_grid",
               "mae_default", "mae_change_pct", "lambda_grid", "lambda_default")],
      digits = 4, row.names = FALSE)
cat(sprintf(paste0("\nGeometric mean time ratio %.3f; MAE change: mean %+.3f %%, ",
                   "largest %+.3f %%; same chosen penalty in %d of %d splits\n"),
            exp(mean(log(wide$time_ratio))), mean(wide$mae_change_pct),
            wide$mae_change_pct[which.max(abs(wide$mae_change_pct))],
            sum(abs(wide$lambda_grid - wide$lambda_default) < 1e-12), nrow(wide)))
sink()
