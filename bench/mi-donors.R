# vorn_mi() with several numbers of donors on the same replications of one
# design of the coverage study: per replication one vorn_cv() fit, then
# vorn_mi(m = 5, fit =, donors = d) for each d. Each pooled estimate (the
# mean of the five completions' estimates, on the pooling scale) is compared
# with the estimate from the same data before deletion; paired on the same
# data, the mean differences show what the number of donors does to each
# estimand, with far less noise than the bias against the truth.
#
#   R_LIBS=<lib> Rscript bench/mi-donors.R [--design=NAME] [--reps=N] [--donors=a,b]
#                                          [--out=FILE]
#
# Defaults: z-p12-n2000, 40 replications, donors 5,10,20,50. Run from the
# package root.

source("bench/mi-designs.R")
source("bench/mi-methods.R")
source("bench/machine.R")
suppressPackageStartupMessages(library(Quvera))

`%||%` <- function(a, b) if (is.null(a)) b else a

opts <- parse_options()
design <- mi_designs()
design <- design[design$name == (opts$design %||% "z-p12-n2000"), ]
if (nrow(design) != 1L) stop("unknown design: ", opts$design, call. = FALSE)
reps <- as.integer(opts$reps %||% 40L)
donors <- as.integer(strsplit(opts$donors %||% "5,10,20,50", ",")[[1]])
out_file <- opts$out %||% "bench/mi-donors.out"

pop <- mi_population(design$p)
miss <- mi_missingness(pop, design$mechanism)
rows <- list()
for (r in seq_len(reps)) {
  # The study's own replication r of the design.
  set.seed(design$id * 1e7 + r)
  rd <- mi_replicate(pop, miss, design$n)
  complete_data <- mi_analyse(rd$x, rd$z, pop)
  set.seed(r)
  cv <- suppressMessages(vorn_cv(rd$data))
  for (d in donors) {
    set.seed(100 + r)
    imp <- suppressMessages(vorn_mi(rd$data, m = 5, fit = cv, donors = d))
    est <- vapply(mids_completions(imp, 5), function(x) {
      mi_analyse(as.matrix(x[, pop$names]), x$z, pop)$est
    }, numeric(length(mi_estimands)))
    rows[[length(rows) + 1L]] <- data.frame(rep = r, donors = d, estimand = mi_estimands,
                                            diff = rowMeans(est) - complete_data$est)
  }
}
res <- do.call(rbind, rows)
summary <- aggregate(diff ~ estimand + donors, res, function(x) {
  c(mean = mean(x), se = stats::sd(x) / sqrt(length(x)))
})

sink(out_file, split = TRUE)
cat(sprintf("vorn_mi by number of donors on %s, %d replications\n", design$name, reps))
cat(machine_lines(), sep = "\n")
cat("Mean (and SE) over the replications of the pooled estimate minus the complete-data\n")
cat("estimate, on the pooling scale (alpha1: log(1 - alpha), so + means alpha too low;\n")
cat("cor_sums: Fisher's z).\n\n")
print(data.frame(estimand = summary$estimand, donors = summary$donors,
                 mean = signif(summary$diff[, "mean"], 3), se = signif(summary$diff[, "se"], 2)),
      row.names = FALSE)
sink()
