# Leak check over repeated failing calls of the native routine: for each way a
# call can fail (every argument's conversion, every shape fault, a failure in
# a path) it makes QUVERA_LEAK_CALLS calls (default 2000) that fail there, and
# compares the process's resident memory and R's heap before and after.
# Run from the package root against an installed Quvera:
#   R_LIBS=/path/to/lib Rscript tools/leak-check.R
# Prints one line per stage and a closing "leaks: N passed, N failed", one
# test per stage plus one for the whole run.
suppressPackageStartupMessages(library(Quvera))
source("tests/testthat/helper-native.R")

calls <- as.integer(Sys.getenv("QUVERA_LEAK_CALLS", "2000"))
stage_rss_limit_mb <- 2
total_rss_limit_mb <- 4
# One leaked R object per call would hold at least 2000 x 56 bytes.
stage_heap_limit_kb <- 64

resident_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE))) / 1024
}

# Bytes R's garbage collector holds on to after a full collection.
heap_kb <- function() {
  used <- gc(full = TRUE)[, "used"]
  (used[["Ncells"]] * 56 + used[["Vcells"]] * 8) / 1024
}

# Big enough that a leaked copy of any argument would show in megabytes: x is
# integer, so its conversion makes a new double matrix; the index lists are
# copied into unsigned matrices; L and Theta are copied for every call.
args <- robustness_args(n = 200L, p = 20L)
storage.mode(args$x) <- "integer"
n <- nrow(args$x)
p <- ncol(args$x)
path <- seq(1, 0.1, length.out = 50)
out_of_range <- args$idx_observed
out_of_range[1, 1] <- n

stages <- list(
  "x of type character" = list(x = array("1", c(n, p))),
  "x without dim" = list(x = as.vector(args$x)),
  "idx_NA of type list" = list(idx_NA = as.list(args$idx_NA)),
  "idx_observed without dim" = list(idx_observed = as.vector(args$idx_observed)),
  "values of type character" = list(values = array("1", dim(args$values))),
  "values without dim" = list(values = as.vector(args$values)),
  "lambda of type character" = list(lambda = "0.5"),
  "d_max of length 2" = list(d_max = c(1, 2)),
  "rank_max NULL" = list(rank_max = NULL),
  "ignored_string a number" = list(ignored_string = 1),
  "svd_tol of type character" = list(svd_tol = "0"),
  "loss of two strings" = list(loss = c("absolute", "truncated")),
  "loss_const of type list" = list(loss_const = list(1)),
  "delta of length 0" = list(delta = numeric(0)),
  "conv_tol a function" = list(conv_tol = function() 0),
  "max_iter of type character" = list(max_iter = "5"),
  "Theta without dim" = list(Theta = as.vector(args$Theta)),
  "Theta of type character" = list(Theta = array("0", dim(args$Theta))),
  "L of type character" = list(L = array("0", dim(args$L))),
  "mu of type character" = list(mu = "1"),
  "L and Theta of different shapes" = list(Theta = args$Theta[, -1]),
  "L and Theta not the shape of x" = list(L = args$L[-1, ], Theta = args$Theta[-1, ]),
  "idx_NA with one column" = list(idx_NA = args$idx_NA[, 1, drop = FALSE]),
  "values with too few columns" = list(values = args$values[, -1]),
  "values with no rows" = list(values = args$values[0, ]),
  "observed pair out of range" = list(idx_observed = out_of_range),
  "NA in idx_NA" = list(idx_NA = replace(args$idx_NA, 1, NA)),
  "unknown loss" = list(loss = "Absolute"),
  "unknown loss in a path" = list(loss = "Absolute", lambda = path),
  "pair out of range in a path" = list(idx_observed = out_of_range, lambda = path))

# R collects garbage only after tens of MB of allocations, and the freed
# memory stays resident; a collection every 100 calls keeps that peak small
# and equal in every stage, so that what remains is what the calls keep.
call_failing <- function(stage, times) {
  a <- args
  for (name in names(stage)) a[name] <- list(stage[[name]])
  for (i in seq_len(times)) {
    failed <- tryCatch({ native_fit(a); FALSE }, error = function(e) TRUE)
    if (!failed) stop("the call did not fail")
    if (i %% 100L == 0L) gc(full = FALSE)
  }
}

for (stage in stages) call_failing(stage, 200L)  # first-use caches settle
start_rss <- resident_mb()
passed <- 0L
failed <- 0L
cat(sprintf("%d failing calls per stage\n%-34s %10s %12s\n", calls, "stage",
            "RSS (MB)", "R heap (KB)"))
for (name in names(stages)) {
  rss0 <- resident_mb()
  heap0 <- heap_kb()
  call_failing(stages[[name]], calls)
  heap1 <- heap_kb()
  rss1 <- resident_mb()
  ok <- rss1 - rss0 <= stage_rss_limit_mb && heap1 - heap0 <= stage_heap_limit_kb
  if (ok) passed <- passed + 1L else failed <- failed + 1L
  cat(sprintf("%-34s %+10.2f %+12.1f%s\n", name, rss1 - rss0, heap1 - heap0,
              if (ok) "" else "  LEAK"))
}
total <- resident_mb() - start_rss
total_ok <- total <= total_rss_limit_mb
if (total_ok) passed <- passed + 1L else failed <- failed + 1L
cat(sprintf("resident memory from start to end: %+.2f MB (limit %g MB)%s\n", total,
            total_rss_limit_mb, if (total_ok) "" else "  LEAK"))
cat(sprintf("leaks: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0L) 1 else 0)
