# Completing new respondents from a fitted model, against refitting on all.
#
#   R_LIBS=<lib> Rscript bench/predict.R [--seed=N] [--out=FILE]
#
# 20 % of the respondents of bfi25 are set aside as new respondents and 10 %
# of their observed answers hidden. vorn_cv() is fitted on the other 80 %;
# then (a) predict(fit, newdata) completes the new rows without refitting, and
# (b) vorn_cv() + complete() is refitted on all rows, the new ones with their
# hidden answers removed. Both are scored on the new rows' hidden answers (MAE,
# share exact) and timed; the goal is (a) within 2 % of (b)'s MAE and at least
# 10 times faster. Until the installed package has a predict() method for its
# fits, the script says so and exits with status 0. Run from the package root.

source("bench/datasets.R")
source("bench/baselines.R")
source("bench/machine.R")

opts <- parse_options()
seed <- if (is.null(opts$seed)) 1L else as.integer(opts$seed)
out_file <- if (is.null(opts$out)) "bench/predict.out" else opts$out

suppressPackageStartupMessages(library(Quvera))  # see impute_quvera()
has_predict <- !is.null(utils::getS3method("predict", "vorn_cv", optional = TRUE)) ||
  !is.null(utils::getS3method("predict", "vorn", optional = TRUE))
if (!has_predict) {
  cat(sprintf("Quvera %s has no predict() method for its fits yet; nothing to compare.\n",
              utils::packageVersion("Quvera")))
  quit(status = 0)
}

sink(out_file, split = TRUE)
cat("New respondents: predict(fit, newdata) against refitting vorn_cv() on all rows\n")
cat(machine_lines(), sep = "\n")

x <- data_bfi25()
set.seed(seed)
new_rows <- sort(sample.int(nrow(x), round(0.2 * nrow(x))))
old <- x[-new_rows, , drop = FALSE]
split <- holdout_split(x[new_rows, , drop = FALSE], seed = seed + 1L)
newdata <- split$train
cat(sprintf("\nbfi25: %d training rows, %d new rows, %d of their answers hidden (seed %d)\n",
            nrow(old), nrow(newdata), length(split$hidden), seed))

quiet <- Quvera::vorn_control(progress = FALSE)
as_double_matrix <- function(m) {
  m <- as.matrix(m)
  storage.mode(m) <- "double"
  m
}
elapsed <- function(expr) {
  gc(verbose = FALSE)
  t0 <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, secs = proc.time()[["elapsed"]] - t0)
}

set.seed(seed)
fit <- elapsed(Quvera::vorn_cv(old, control = quiet))
pred <- elapsed(stats::predict(fit$value, newdata = newdata))
predicted <- as_double_matrix(pred$value)
if (!identical(dim(predicted), dim(newdata))) {
  stop(sprintf("predict() returned a %s, expected %d x %d", paste(dim(predicted), collapse = " x "),
               nrow(newdata), ncol(newdata)), call. = FALSE)
}

set.seed(seed)
refit <- elapsed({
  cv <- Quvera::vorn_cv(rbind(old, newdata), control = quiet)
  Quvera::complete(cv)
})
refitted <- as_double_matrix(refit$value)[nrow(old) + seq_len(nrow(newdata)), , drop = FALSE]
median_fill <- impute_median(rbind(old, newdata))[nrow(old) + seq_len(nrow(newdata)), , drop = FALSE]

s_pred <- held_out_scores(predicted, split$hidden, split$truth)
s_refit <- held_out_scores(refitted, split$hidden, split$truth)
s_med <- held_out_scores(median_fill, split$hidden, split$truth)
cat(sprintf("\n  %-28s %9s %8s %8s\n", "", "seconds", "MAE", "exact"))
cat(sprintf("  %-28s %9.2f %8s %8s\n", "fit on the training rows", fit$secs, "", ""))
cat(sprintf("  %-28s %9.2f %8.4f %8.4f\n", "predict(fit, newdata)", pred$secs,
            s_pred[["mae"]], s_pred[["exact"]]))
cat(sprintf("  %-28s %9.2f %8.4f %8.4f\n", "refit on all rows", refit$secs,
            s_refit[["mae"]], s_refit[["exact"]]))
cat(sprintf("  %-28s %9s %8.4f %8.4f\n", "column median (reference)", "",
            s_med[["mae"]], s_med[["exact"]]))
mae_ratio <- s_pred[["mae"]] / s_refit[["mae"]]
speedup <- refit$secs / max(pred$secs, 1e-3)
cat(sprintf("\n  goal: MAE within 2 %% of the refit: ratio %.4f, %s\n", mae_ratio,
            if (mae_ratio <= 1.02) "met" else "NOT met"))
cat(sprintf("  goal: at least 10 times faster than the refit: %.1f times, %s\n\n", speedup,
            if (speedup >= 10) "met" else "NOT met"))
sink()
