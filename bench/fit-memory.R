# Runs one fit in a fresh R process and prints, in bytes, the resident memory
# of the idle process (package loaded), the memory just before the fit (inputs
# built) and the peak during the fit. Linux only: reads /proc/self/status and
# resets the peak through /proc/self/clear_refs.
# Usage: Rscript bench/fit-memory.R n p rank_max method   (n = 0: bundled data set;
# method "gram", "exact", "truncated" or "auto")
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(Quvera))
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(script_dir, "problems.R"))

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

invisible(gc())
idle <- status_bytes("VmRSS")
n <- as.integer(args[1])
prob <- if (n == 0) bundled_problem() else make_problem(n, as.integer(args[2]))
settings <- default_settings()
invisible(gc())
before <- status_bytes("VmRSS")
cat("5", file = "/proc/self/clear_refs")
result <- fit(prob, 0.05, settings, "pseudo_huber", rank_max = as.numeric(args[3]),
              max_iter = 3, conv_tol = 0, method = args[4])
peak <- status_bytes("VmHWM")
cat(idle, before, peak, "\n")
