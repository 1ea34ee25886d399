# Time of multiple imputation, m = 5, side by side in one process:
# Quvera::vorn_mi(data, m = 5) against mice pmm (m = 5, maxit = 5) on bfi25
# and on the simulated 4000 x 135 questionnaire (data_simulated() of
# datasets.R), and against mice polr (m = 5, maxit = 5) on bfi25's 25 items
# as ordered factors (the first --polr-rows respondents). One Quvera
# completion (vorn_cv() + complete(), "copied") is timed as a reference.
# vorn_mi is skipped with a note while the package has none.
#
#   R_LIBS=<lib> Rscript bench/mi-timing.R [options]
#
#   --data=a,b        among bfi25, sim4000x135, bfi25-ordered (default all)
#   --methods=a,b     among vorn_mi, pmm, polr, copied (default all; polr runs
#                     on bfi25-ordered only, pmm not there)
#   --polr-rows=N     respondents of bfi25 in the ordered-factor comparison
#                     (default 2800, all)
#   --repeats=N       runs per method and data set, interleaved; the median
#                     is reported (default 1)
#   --cores=N         options(mc.cores = N) for the package's folds (default:
#                     the package's own default, which forks on large data)
#   --out=FILE        copy of the report (default bench/mi-timing.out)
#
# Goals: vorn_mi at most half of pmm's time (bfi25, 4000 x 135) and at most
# a tenth of polr's (bfi25-ordered). Run from the package root.

source("bench/datasets.R")
source("bench/mi-methods.R")
source("bench/machine.R")

opts <- parse_options()
data_names <- option_names(if (is.null(opts$data)) NULL else opts$data,
                           c("bfi25", "sim4000x135", "bfi25-ordered"), "data set")
method_names <- option_names(opts$methods, c("vorn_mi", "pmm", "polr", "copied"), "method")
polr_rows <- if (is.null(opts[["polr-rows"]])) 2800L else as.integer(opts[["polr-rows"]])
repeats <- if (is.null(opts$repeats)) 1L else as.integer(opts$repeats)
out_file <- if (is.null(opts$out)) "bench/mi-timing.out" else opts$out
if (!is.null(opts$cores)) options(mc.cores = as.integer(opts$cores))
m <- 5L

# The data as a user would give them: a data frame of numeric items, or of
# ordered factors for the polr comparison.
load_timing_data <- function(name) {
  switch(name,
         bfi25 = as.data.frame(data_bfi25()),
         sim4000x135 = as.data.frame(data_simulated()),
         `bfi25-ordered` = {
           d <- as.data.frame(data_bfi25())[seq_len(min(polr_rows, 2800L)), ]
           for (j in seq_along(d)) d[[j]] <- factor(d[[j]], levels = 1:6, ordered = TRUE)
           d
         })
}

# What each method runs on each data set.
applies <- function(method, data) {
  switch(method,
         pmm = data != "bfi25-ordered",
         polr = data == "bfi25-ordered",
         TRUE)
}

runner <- function(method) {
  switch(method,
         vorn_mi = mi_vorn_mi,
         pmm = mi_pmm,
         copied = mi_copied,
         # The data are ordered factors already; mi_polr() keeps their levels
         # when they are factors, so it is run on their numeric codes.
         polr = function(data, m, seed) {
           for (j in seq_along(data)) data[[j]] <- as.numeric(as.character(data[[j]]))
           mi_polr(data, m = m, seed = seed)
         })
}

avail <- mi_methods()
skipped <- method_names[!vapply(method_names, function(x) avail[[x]]$available, logical(1))]

sink(out_file, split = TRUE)
cat("Multiple imputation, m = 5: seconds side by side\n")
cat(machine_lines(), sep = "\n")
cat(sprintf("Repeats: %d (median seconds); mc.cores: %s; polr on the first %d respondents of bfi25\n",
            repeats, format(getOption("mc.cores", "unset")), min(polr_rows, 2800L)))
for (s in skipped) cat(sprintf("Skipped: %s (%s)\n", s, avail[[s]]$why))
cat("\n")

results <- list()
for (d in data_names) {
  data <- load_timing_data(d)
  run <- setdiff(method_names[vapply(method_names, applies, logical(1), data = d)], skipped)
  secs <- matrix(NA_real_, repeats, length(run), dimnames = list(NULL, run))
  for (r in seq_len(repeats)) {
    for (meth in run) {
      gc(verbose = FALSE)
      t0 <- proc.time()[["elapsed"]]
      out <- tryCatch(runner(meth)(data, m = m, seed = r), error = function(e) e)
      secs[r, meth] <- proc.time()[["elapsed"]] - t0
      if (inherits(out, "error")) {
        cat(sprintf("  %s on %s failed: %s\n", meth, d, conditionMessage(out)))
        secs[r, meth] <- NA
      } else if (sum(vapply(out, function(x) sum(is.na(x)), numeric(1))) > 0) {
        cat(sprintf("  %s on %s left cells empty\n", meth, d))
      }
      cat(sprintf("[%s] %s %s run %d: %.2f s\n", format(Sys.time(), "%H:%M:%S"), d, meth, r,
                  secs[r, meth]))
    }
  }
  med <- apply(secs, 2, stats::median)
  results[[d]] <- med
  cat(sprintf("\n== %s: %d x %d, %.1f %% missing ==\n", d, nrow(data), ncol(data),
              100 * mean(is.na(data))))
  for (meth in run) cat(sprintf("  %-8s %9.2f s\n", meth, med[[meth]]))
  if ("vorn_mi" %in% run && !is.na(med[["vorn_mi"]])) {
    for (other in intersect(c("pmm", "polr"), run)) {
      limit <- if (other == "pmm") 0.5 else 0.1
      ratio <- med[["vorn_mi"]] / med[[other]]
      cat(sprintf("  goal: vorn_mi at most %g of %s's time: ratio %.3f, %s\n", limit, other,
                  ratio, if (!is.na(ratio) && ratio <= limit) "met" else "NOT met"))
    }
  }
  cat("\n")
}
sink()
