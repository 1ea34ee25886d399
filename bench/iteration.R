# One iteration of the registered routine `_Quvera_vorn_cpp` against one thin
# La.svd of the matrix it decomposes, on the benchmark's rating problems of
# 2,000 x 500 and 10,000 x 100 (and bfi25). The iteration is timed where the
# decomposition really runs: from the state a 40-iteration fit at a mid-path
# penalty reached (L, Theta and its rho), with delta = 1 so that rho stays
# there, conv_tol = 0 so that no run stops early, no rank cap and the
# pseudo-Huber loss. Early iterations of a run from rho = mu skip the
# decomposition while the shrinkage exceeds every singular value, so timing
# them would flatter the routine.
#
#   R_LIBS=<lib> Rscript bench/iteration.R [--reps=N] [--out=FILE]
#
# Interleaved in one process, median of N (default 5) repetitions; BLAS
# threads as the environment sets them. Run from the package root.

source("bench/machine.R")
source("bench/problems.R")
suppressPackageStartupMessages(library(Quvera))

opts <- parse_options()
reps <- if (is.null(opts$reps)) 5L else as.integer(opts$reps)
out_file <- if (is.null(opts$out)) "bench/iteration.out" else opts$out

settings <- default_settings()
lambda_mid <- path_lambda(settings)[5]
problems <- list(bundled_problem(), make_problem(10000, 100), make_problem(2000, 500))

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

# T iterations of the routine from `state`, rho held at the state's.
routine_run <- function(prob, state, T) {
  .Call(Quvera:::`_Quvera_vorn_cpp`, prob$x, prob$idx_NA, prob$idx_observed, prob$values,
        lambda_mid, prob$d_max, as.integer(min(prob$n, prob$p)), "", settings$svd_tol,
        "pseudo_huber", settings$loss_const, 1, state$rho, 0, as.integer(T),
        state$L, state$Theta)
}

sink(out_file, split = TRUE)
cat("One iteration of _Quvera_vorn_cpp against one thin La.svd of the same matrix\n")
cat(machine_lines(), sep = "\n")
cat(sprintf("Median of %d interleaved repetitions; penalty lambda %.3f of d_max, pseudo-Huber loss,\n",
            reps, lambda_mid))
cat("no rank cap, rho held at the value a 40-iteration fit reached, conv_tol 0.\n\n")
cat("| problem | La.svd s | iteration s | iteration / La.svd | kept rank | iterations timed |\n")
cat("|---|---|---|---|---|---|\n")
for (prob in problems) {
  # The state a fit from the start reaches: L, rho and Theta, which the fit
  # returns scaled back to mu.
  start <- fit(prob, lambda_mid, settings, "pseudo_huber", max_iter = 40L, conv_tol = 0,
               method = "exact")
  state <- list(L = start$L, Theta = start$Theta * start$rho / settings$mu, rho = start$rho)
  A <- state$L + state$Theta / state$rho
  T <- if (prob$n * prob$p * min(prob$n, prob$p) > 1e8) 4L else 20L
  check <- routine_run(prob, state, 1L)
  d <- svd(check$Z, 0, 0)$d
  kept <- sum(d > 1e-8 * max(1, d[1]))
  times <- matrix(NA_real_, reps, 2, dimnames = list(NULL, c("svd", "iteration")))
  for (r in seq_len(reps)) {
    times[r, "svd"] <- elapsed(La.svd(A))
    times[r, "iteration"] <- elapsed(routine_run(prob, state, T)) / T
  }
  med <- apply(times, 2, stats::median)
  cat(sprintf("| %s | %.4f | %.4f | %.2f | %d | %d |\n", prob$label, med[["svd"]],
              med[["iteration"]], med[["iteration"]] / med[["svd"]], kept, T))
}
cat("\nGoal: an iteration at most 1.1 times one La.svd on 2000 x 500 and 10000 x 100.\n")
sink()
