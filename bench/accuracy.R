# Held-out accuracy of Quvera against the baselines, on every experiment data
# set, clean and with 5 % of the training answers replaced by wrong ones.
#
#   R_LIBS=<lib> Rscript bench/accuracy.R [options]
#
#   --quick              1 split, the small data sets only (a check of the script)
#   --data=a,b           data sets (names as in bench_data_sets())
#   --methods=a,b        methods among quvera, median, svd, empca, mice
#   --conditions=a,b     clean, contaminated
#   --splits=N           random splits per condition (default 3)
#   --estimate           print the run-time estimate and stop
#   --keep=a,b           methods not run now but read from the stored csv (the
#                        same data sets, conditions and splits), so that the
#                        tables compare a rerun of some methods with the rest
#   --out=FILE           where the printed report is copied (default
#                        bench/accuracy.out, bench/accuracy-quick.out with --quick);
#                        the raw results go to the same name with .csv
#
# For each data set, condition and split: 10 % of the observed answers are
# hidden (the same cells in both conditions), the contaminated condition then
# changes 5 % of the remaining training answers, every method completes the
# training matrix, and the hidden answers score it (mean absolute error and
# share exactly right). Scores are against the true hidden answers, never the
# contaminated ones. Run from the package root.

source("bench/datasets.R")
source("bench/baselines.R")
source("bench/machine.R")

opts <- parse_options()
quick <- isTRUE(opts$quick)
sets <- bench_data_sets()
default_sets <- if (quick) names(sets)[vapply(sets, `[[`, TRUE, "small")] else names(sets)
data_names <- if (is.null(opts$data)) default_sets else option_names(opts$data, names(sets), "data set")
method_names <- option_names(opts$methods, names(bench_methods()), "method")
conditions <- option_names(opts$conditions, c("clean", "contaminated"), "condition")
n_splits <- if (!is.null(opts$splits)) as.integer(opts$splits) else if (quick) 1L else 3L
out_file <- if (!is.null(opts$out)) opts$out else
  if (quick) "bench/accuracy-quick.out" else "bench/accuracy.out"
csv_file <- sub("(\\.out)?$", ".csv", out_file)
kept_methods <- if (is.null(opts$keep)) character(0) else
  setdiff(option_names(opts$keep, names(bench_methods()), "method"), method_names)
kept <- if (length(kept_methods)) {
  stored <- utils::read.csv(csv_file, stringsAsFactors = FALSE)
  stored[stored$method %in% kept_methods & stored$data %in% data_names &
           stored$condition %in% conditions & stored$split <= n_splits, ]
}

if (!isTRUE(opts$estimate)) sink(out_file, split = TRUE)

# Rough seconds of one run, from the times measured on the 2-core machine
# with the reference BLAS (bfi25, epi, the simulated questionnaire); Quvera's
# from the engine of December 2026, which is being replaced. Used only for the
# estimate printed at the start, then rescaled by what the run measures.
model_seconds <- function(method, n, p) {
  np <- n * p
  switch(method,
         quvera = 1.6e-5 * np * min(n, p),
         median = 1e-6 * np,
         svd = 7e-6 * np,
         empca = 2.5e-4 * np,
         mice = 1 + 3e-6 * np * p)
}

cat("Held-out accuracy: Quvera against baselines\n")
cat(machine_lines(), sep = "\n")
cat(sprintf("Data sets: %s\nMethods: %s%s\nConditions: %s\nSplits: %d\n\n",
            paste(data_names, collapse = ", "), paste(method_names, collapse = ", "),
            if (length(kept_methods)) sprintf(" (and from an earlier run, stored in %s: %s)",
                                              csv_file, paste(kept_methods, collapse = ", "))
            else "",
            paste(conditions, collapse = ", "), n_splits))

data <- lapply(setNames(data_names, data_names), function(nm) sets[[nm]]$load())
plan <- expand.grid(method = method_names, split = seq_len(n_splits),
                    condition = conditions, data = data_names, stringsAsFactors = FALSE)
plan$model <- mapply(function(m, d) model_seconds(m, nrow(data[[d]]), ncol(data[[d]])),
                     plan$method, plan$data)
cat("Estimated run time (model of the current rates):\n")
est <- aggregate(model ~ data + method, plan, sum)
for (d in data_names) {
  e <- est[est$data == d, ]
  cat(sprintf("  %-20s %4d x %3d  %s  = %.0f s\n", d, nrow(data[[d]]), ncol(data[[d]]),
              paste(sprintf("%s %.0f", e$method, e$model), collapse = ", "), sum(e$model)))
}
cat(sprintf("  total about %.0f minutes, of which Quvera %.0f\n\n", sum(plan$model) / 60,
            sum(plan$model[plan$method == "quvera"]) / 60))
if (isTRUE(opts$estimate)) quit(status = 0)

run_method <- function(method, train, seed) {
  gc(verbose = FALSE)
  t0 <- proc.time()[["elapsed"]]
  fn <- bench_methods()[[method]]
  out <- tryCatch(if ("seed" %in% names(formals(fn))) fn(train, seed = seed) else fn(train),
                  error = function(e) e)
  secs <- proc.time()[["elapsed"]] - t0
  list(out = out, secs = secs)
}

note_of <- function(method, out) {
  if (inherits(out, "error")) return(paste("error:", conditionMessage(out)))
  switch(method,
         quvera = paste0(sprintf("lambda %.3g", attr(out, "lambda")),
                         if (attr(out, "empty_rows") > 0)
                           sprintf(", %d empty rows to median", attr(out, "empty_rows")) else ""),
         svd = sprintf("rank %d", attr(out, "rank")),
         empca = sprintf("rank %d, %d rounds", attr(out, "rank"), attr(out, "iterations")),
         mice = if (attr(out, "left_to_median") > 0)
           sprintf("%d cells left to median", attr(out, "left_to_median")) else "",
         "")
}

results <- if (length(kept_methods)) list(kept) else list()
start <- proc.time()[["elapsed"]]
done_model <- 0
done_secs <- 0
for (d in data_names) {
  x <- data[[d]]
  for (cond in conditions) {
    for (s in seq_len(n_splits)) {
      split <- holdout_split(x, seed = s)
      train <- split$train
      if (cond == "contaminated") train <- contaminate(train, seed = 100L + s)
      for (m in method_names) {
        r <- run_method(m, train, seed = s)
        ok <- !inherits(r$out, "error")
        sc <- if (ok) held_out_scores(r$out, split$hidden, split$truth) else c(mae = NA, exact = NA)
        results[[length(results) + 1L]] <- data.frame(
          data = d, condition = cond, split = s, method = m, mae = sc[["mae"]],
          exact = sc[["exact"]], seconds = r$secs, note = note_of(m, r$out),
          stringsAsFactors = FALSE)
        this <- plan$data == d & plan$condition == cond & plan$split == s & plan$method == m
        done_model <- done_model + plan$model[this]
        done_secs <- done_secs + r$secs
      }
      left_model <- sum(plan$model) - done_model
      cat(sprintf("[%s] %s, %s, split %d done; %.0f s elapsed, about %.0f s left\n",
                  format(Sys.time(), "%H:%M:%S"), d, cond, s,
                  proc.time()[["elapsed"]] - start,
                  left_model * done_secs / max(done_model, 1e-9)))
    }
    res <- do.call(rbind, results)
    utils::write.csv(res, csv_file, row.names = FALSE)
  }
}
res <- do.call(rbind, results)
utils::write.csv(res, csv_file, row.names = FALSE)

# One table per data set and condition.
cat("\n")
summary_rows <- list()
for (d in data_names) {
  for (cond in conditions) {
    r <- res[res$data == d & res$condition == cond, ]
    cat(sprintf("== %s, %s: %d x %d, %d split%s, 10 %% of observed answers held out ==\n",
                d, cond, nrow(data[[d]]), ncol(data[[d]]), n_splits,
                if (n_splits > 1) "s" else ""))
    cat(sprintf("  %-8s %7s %7s %7s %9s  %s\n", "method", "MAE", "MAE sd", "exact",
                "seconds", "notes"))
    tab <- NULL
    for (m in intersect(names(bench_methods()), c(method_names, kept_methods))) {
      rm <- r[r$method == m, ]
      row <- data.frame(method = m, mae = mean(rm$mae), mae_sd = stats::sd(rm$mae),
                        exact = mean(rm$exact), seconds = mean(rm$seconds))
      tab <- rbind(tab, row)
      notes <- unique(rm$note[nzchar(rm$note)])
      cat(sprintf("  %-8s %7.4f %7s %7.4f %9.2f  %s\n", m, row$mae,
                  if (is.na(row$mae_sd)) "-" else sprintf("%.4f", row$mae_sd),
                  row$exact, row$seconds, paste(notes, collapse = "; ")))
    }
    base <- tab[tab$method != "quvera" & !is.na(tab$mae), ]
    if ("quvera" %in% tab$method && nrow(base) > 0 && !is.na(tab$mae[tab$method == "quvera"])) {
      q <- tab[tab$method == "quvera", ]
      best <- base[which.min(base$mae), ]
      line <- sprintf("  Quvera MAE %.4f vs best baseline %s %.4f: ratio %.3f; time %.1f s vs %.1f s",
                      q$mae, best$method, best$mae, q$mae / best$mae, q$seconds, best$seconds)
      summary_rows[[length(summary_rows) + 1L]] <-
        data.frame(data = d, condition = cond, ratio = q$mae / best$mae)
    } else {
      best <- tab[which.min(tab$mae), ]
      line <- sprintf("  least MAE: %s %.4f", best$method, best$mae)
    }
    cat(line, "\n\n", sep = "")
  }
}
if (length(summary_rows)) {
  s <- do.call(rbind, summary_rows)
  cat(sprintf("Summary: Quvera's MAE over the best baseline's, per condition: %s; below 1 in %d of %d conditions, geometric mean %.3f.\n",
              paste(sprintf("%s/%s %.3f", s$data, substr(s$condition, 1, 5), s$ratio), collapse = ", "),
              sum(s$ratio < 1), nrow(s), exp(mean(log(s$ratio)))))
} else {
  cat(sprintf("Summary: Quvera %s; see the tables for the least MAE per condition.\n",
              if ("quvera" %in% method_names) "failed, see the notes" else "not run"))
}
cat(sprintf("Total run time %.0f s. Raw results: %s\n", proc.time()[["elapsed"]] - start, csv_file))
sink()
