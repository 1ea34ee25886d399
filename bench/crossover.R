# Where each decomposition of the low-rank step wins: seconds per iteration
# of the run with the A'A route ("gram", what vorn() uses), the thin exact
# decomposition and the truncated one for several rank caps, on rating
# problems of several shapes, forced through the run's options. The automatic
# choice between exact and truncated in src/low_rank.cpp (crossover_share)
# comes from this table.
# Run from the package root with the package installed:
#   Rscript bench/crossover.R
suppressPackageStartupMessages(library(Quvera))
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(script_dir, "problems.R"))

settings <- default_settings()
iterations <- 5
shapes <- list(c(5000, 40), c(4000, 100), c(2000, 200), c(2000, 500), c(1000, 1000))
shares <- c(0.02, 0.05, 0.1, 0.2, 0.3, 0.4)

per_iteration <- function(prob, rank_max, method) {
  t0 <- proc.time()[["elapsed"]]
  fit(prob, 0.05, settings, "pseudo_huber", rank_max = rank_max, max_iter = iterations,
      conv_tol = 0, method = method)
  (proc.time()[["elapsed"]] - t0) / iterations
}

cat("| shape | exact s/iter | gram s/iter (/ exact) | rank_max: truncated s/iter (/ exact, / gram) |\n|---|---|---|---|\n")
for (s in shapes) {
  prob <- make_problem(s[1], s[2])
  min_dim <- min(s)
  # The truncated decomposition applies while its Lanczos subspace,
  # max(2 rank_max + 1, 20), is smaller than min(n, p).
  ranks <- unique(pmax(1, round(shares * min_dim)))
  usable <- ranks[pmax(2 * ranks + 1, 20) < min_dim]
  exact <- per_iteration(prob, 1e9, "exact")
  gram <- per_iteration(prob, 1e9, "gram")
  cells <- character(0)
  for (r in usable) {
    truncated <- per_iteration(prob, r, "truncated")
    cells <- c(cells, sprintf("%d: %.4f (%.2f, %.2f)", r, truncated, truncated / exact,
                              truncated / gram))
  }
  cat(sprintf("| %d x %d | %.4f | %.4f (%.2f) | %s |\n", s[1], s[2], exact, gram, gram / exact,
              paste(cells, collapse = "; ")))
}
