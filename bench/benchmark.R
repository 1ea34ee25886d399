# Speed and memory of the run behind vorn() with each decomposition of its
# low-rank step: the A'A route that vorn() uses ("gram"), the thin exact
# decomposition ("exact") and the top-rank_max one by Lanczos iterations
# ("truncated"), against one thin LAPACK decomposition (La.svd).
# Run from the package root with the package installed:
#   Rscript bench/benchmark.R [--quick] [--budget=SECONDS]
# --quick keeps the two smaller shapes and fewer repetitions; --budget caps the
# estimated time of each uncapped path (default 900 s): a longer one is not run.
# Stops with an error when the agreement checks fail, before any timing.
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
budget <- as.numeric(sub("^--budget=", "", c(grep("^--budget=", args, value = TRUE), "--budget=900")[1]))

suppressPackageStartupMessages(library(Quvera))
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(script_dir, "problems.R"))

losses <- c("absolute", "truncated", "pseudo_huber")
settings <- default_settings()
lambda_path <- path_lambda(settings)
lambda_mid <- lambda_path[5]
reps <- if (quick) 2 else 3
shapes <- list(c(2800, 25), c(10000, 100), c(2000, 500), c(1000, 1000))
if (quick) shapes <- shapes[1:2]

bundled <- bundled_problem()
problems <- c(list(bundled), lapply(shapes, function(s) make_problem(s[1], s[2])))
methods <- c("gram", "exact", "truncated")

# Iterations per timed fit and per agreement fit: fewer on the slow shapes.
iterations_for <- function(prob) if (prob$n * prob$p * min(prob$n, prob$p) > 1e8) 3 else 10

# Agreement, before any timing ------------------------------------------------
# 1. With no penalty and no tolerance, one iteration's Z is the rank-r
#    truncation of the starting matrix, which La.svd gives too, whatever the
#    decomposition.
# 2. Every decomposition gives the exact one's fit (rank_max 10, a mid-path
#    penalty, every loss): L identical on at least 99.9 % of the cells,
#    objectives within a relative 1e-8, the same convergence flags.
agree_fits <- list()
for (prob in problems) {
  r <- min(10, prob$n, prob$p)
  d <- La.svd(prob$L, r, r)
  reference <- d$u[, 1:r, drop = FALSE] %*% (d$d[1:r] * d$vt[1:r, , drop = FALSE])
  for (method in methods) {
    Z <- fit(prob, 0, settings, "absolute", rank_max = r, max_iter = 1, svd_tol = -Inf,
             method = method)$Z
    stopifnot(isTRUE(all.equal(Z, reference, tolerance = 1e-8, check.attributes = FALSE)))
  }
  for (loss in losses) {
    runs <- lapply(methods, function(m) {
      fit(prob, lambda_mid, settings, loss, rank_max = 10, max_iter = 4 * iterations_for(prob),
          method = m)
    })
    names(runs) <- methods
    agree_fits[[paste(prob$label, loss)]] <- runs$exact
    for (m in setdiff(methods, "exact")) {
      stopifnot(mean(runs[[m]]$L == runs$exact$L) >= 0.999,
                isTRUE(all.equal(runs[[m]]$objective, runs$exact$objective, tolerance = 1e-8)),
                identical(runs[[m]]$converged, runs$exact$converged))
    }
  }
}
cat("Agreement check passed on", length(problems), "problems.\n")

# Timing, interleaved ---------------------------------------------------------
# (a) seconds per iteration of a fit with conv_tol 0, pseudo-Huber loss, for
#     each decomposition: gram and exact with no rank cap, truncated with
#     rank_max 10 (gram and exact hardly depend on the cap); (b) one La.svd of
#     the matrix the fit decomposes at that point; (c) the gram route's seconds
#     per iteration for the other two losses.
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
columns <- c("svd", "gram", "exact", "truncated10", "gram_absolute", "gram_truncated")
timings <- list()
for (prob in problems) {
  T <- iterations_for(prob)
  state <- agree_fits[[paste(prob$label, "pseudo_huber")]]
  A <- state$L + state$Theta / state$rho
  per_iter <- function(method, loss = "pseudo_huber", rank_max = settings$rank_max) {
    elapsed(fit(prob, lambda_mid, settings, loss, rank_max = rank_max, max_iter = T,
                conv_tol = 0, method = method)) / T
  }
  times <- matrix(NA_real_, reps, length(columns), dimnames = list(NULL, columns))
  for (rep in seq_len(reps)) {
    times[rep, "svd"] <- elapsed(La.svd(A))
    times[rep, "gram"] <- per_iter("gram")
    times[rep, "exact"] <- per_iter("exact")
    times[rep, "truncated10"] <- per_iter("truncated", rank_max = 10)
    times[rep, "gram_absolute"] <- per_iter("gram", "absolute")
    times[rep, "gram_truncated"] <- per_iter("gram", "truncated")
  }
  timings[[prob$label]] <- apply(times, 2, median)
}

# (d) the 10-value path as vorn() runs it (stability rule, rho capped), gram
#     route with no rank cap, and truncated route with rank_max 10 -----------
paths <- list()
for (prob in problems) {
  capped_time <- elapsed(capped <- fit(prob, lambda_path, settings, "pseudo_huber",
                                       rank_max = 10, method = "truncated", stop = "stable"))
  estimate <- sum(capped$nb_iter) * timings[[prob$label]][["gram"]]
  if (estimate <= budget) {
    uncapped_time <- elapsed(uncapped <- fit(prob, lambda_path, settings, "pseudo_huber",
                                             method = "gram", stop = "stable"))
    uncapped_text <- sprintf("%.1f (%d)", uncapped_time, sum(uncapped$nb_iter))
  } else {
    uncapped_text <- sprintf("~%.0f, not run", estimate)
  }
  paths[[prob$label]] <- c(uncapped_text, sprintf("%.2f (%d)", capped_time, sum(capped$nb_iter)))
}

# Peak resident memory of a process running one fit ---------------------------
# Reported in units of 8 n p bytes (one n x p double matrix), above the process
# just before the fit (inputs built) and above the idle process.
memory <- list()
rscript <- file.path(R.home("bin"), "Rscript")
for (prob in problems) {
  n_arg <- if (identical(prob, bundled)) 0 else prob$n
  one <- function(rank_max, method) {
    out <- system2(rscript, c(file.path(script_dir, "fit-memory.R"), n_arg, prob$p,
                              rank_max, method), stdout = TRUE)
    b <- as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
    unit <- 8 * prob$n * prob$p
    sprintf("%.1f / %.1f", (b[3] - b[2]) / unit, (b[3] - b[1]) / unit)
  }
  memory[[prob$label]] <- c(one(1e9, "gram"), one(1e9, "exact"))
}

# The table --------------------------------------------------------------------
blas <- extSoftVersion()[["BLAS"]]
cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("\n%s; BLAS %s; LAPACK %s (%s); %s, %d cores; %s\n", R.version.string,
            if (nzchar(blas)) blas else "(R's internal)", La_version(), La_library(),
            cpu, parallel::detectCores(), format(Sys.time(), "%Y-%m-%d")))
cat(sprintf("Settings: mu %g, delta %g, conv_tol %g, max_iter %d, svd_tol %g, rho_max %g, pseudo_huber loss_const %g; path lambda 1 .. %g (10 values).\n\n",
            settings$mu, settings$delta, settings$conv_tol, as.integer(settings$max_iter),
            settings$svd_tol, settings$rho_max, settings$loss_const, settings$lambda_min_ratio))
cat("| problem | (b) La.svd s | (a) s/iter gram, exact, truncated rank 10 | gram/exact | gram/(b) | (c) gram s/iter absolute, truncated loss | (d) path gram: s (iters) | path truncated rank 10: s (iters) | peak memory / 8np, gram: fit / process | exact: fit / process |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (prob in problems) {
  t <- timings[[prob$label]]
  cat(sprintf("| %s | %.4f | %.4f, %.4f, %.4f | %.2f | %.2f | %.4f, %.4f | %s | %s | %s | %s |\n",
              prob$label, t[["svd"]], t[["gram"]], t[["exact"]], t[["truncated10"]],
              t[["gram"]] / t[["exact"]], t[["gram"]] / t[["svd"]],
              t[["gram_absolute"]], t[["gram_truncated"]],
              paths[[prob$label]][1], paths[[prob$label]][2],
              memory[[prob$label]][1], memory[[prob$label]][2]))
}
