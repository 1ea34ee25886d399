# Before and after a change of the native code: the main job (vorn_cv() +
# complete(), defaults, 10 % of the observed answers held out, seed 1) on
# the experiment data sets, run in one process alternately with the
# installed package's native code and with an older build of it, so that
# both see the same machine load.
#
#   R_LIBS=<lib> Rscript bench/compare-native.R --old=/path/to/old/Quvera.so [options]
#
#   --data=a,b      data sets (default the five questionnaires of accuracy.R)
#   --repeats=N     alternate runs of each (default 2; the median is reported)
#   --out=FILE      copy of the report (default bench/compare-native.out)
#
# CPU seconds count this process and its forked workers; peak MB is this
# process's peak resident memory during the run (forked workers not
# counted); iterations are those of the refit on all cells. Run from the
# package root (Linux: reads /proc).

source("bench/datasets.R")
source("bench/machine.R")
suppressPackageStartupMessages(library(Quvera))

opts <- parse_options()
if (is.null(opts$old)) stop("--old=<path of the older build's Quvera.so> is required")
questionnaires <- "ability,Athenstaedt,big5.100.adjectives,bfi25,epi"
data_names <- option_names(if (is.null(opts$data)) questionnaires else opts$data,
                           names(bench_data_sets()), "data set")
repeats <- if (is.null(opts$repeats)) 2L else as.integer(opts$repeats)

# The old build is loaded under its own file name; its routines of the path
# session replace the namespace's for the old runs (forked workers inherit
# the replacement). The old build must have them: builds from the commit
# that brought the session on.
old_dll <- dyn.load(opts$old)
ns <- asNamespace("Quvera")
routines <- c("_Quvera_path_start", "_Quvera_path_run", "_Quvera_path_end")
natives <- list(new = mget(routines, envir = ns),
                old = lapply(stats::setNames(routines, routines), getNativeSymbolInfo,
                             PACKAGE = old_dll))
use_native <- function(which) {
  for (r in routines) {
    unlockBinding(r, ns)
    assign(r, natives[[which]][[r]], envir = ns)
    lockBinding(r, ns)
  }
}

cpu_seconds <- function() {
  t <- proc.time()
  sum(t[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
}
peak_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

one_run <- function(split) {
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  start <- cpu_seconds()
  set.seed(1)
  cv <- vorn_cv(split$train, control = vorn_control(progress = FALSE))
  filled <- as.matrix(complete(cv))
  list(cpu = cpu_seconds() - start, peak = peak_mb(), iterations = sum(cv$nb_iter),
       lambda = cv$lambda_chosen, mae = mean(abs(filled[split$hidden] - split$truth)))
}

sink(if (is.null(opts$out)) "bench/compare-native.out" else opts$out, split = TRUE)
cat("Main job with the older native build (old) and the installed one (new), alternately\n")
cat(machine_lines(), sep = "\n")
cat(sprintf("Old build: %s; repeats: %d (median CPU seconds and peak)\n\n", opts$old, repeats))
cat(sprintf("  %-20s %4s %8s %8s %6s %7s %8s\n", "data", "code", "CPU s", "peak MB",
            "iter", "lambda", "MAE"))
for (d in data_names) {
  x <- bench_data_sets()[[d]]$load()
  split <- holdout_split(x, seed = 1L)
  runs <- list(old = list(), new = list())
  for (r in seq_len(repeats)) for (which in c("old", "new")) {
    use_native(which)
    runs[[which]][[r]] <- one_run(split)
  }
  use_native("new")
  for (which in c("old", "new")) {
    med <- function(field) stats::median(vapply(runs[[which]], `[[`, 0, field))
    first <- runs[[which]][[1]]
    cat(sprintf("  %-20s %4s %8.2f %8.0f %6d %7.3f %8.4f\n", d, which, med("cpu"), med("peak"),
                as.integer(first$iterations), first$lambda, first$mae))
  }
  ratio <- stats::median(vapply(seq_len(repeats), function(r) {
    runs$new[[r]]$cpu / runs$old[[r]]$cpu
  }, 0))
  cat(sprintf("  %-20s new / old CPU seconds %.3f; MAE change %+.2f %%\n", "", ratio,
              100 * (runs$new[[1]]$mae / runs$old[[1]]$mae - 1)))
}
sink()
