# Speed and memory of the fit against one thin LAPACK decomposition (La.svd).
# Run from the package root with the package installed:
#   Rscript bench/benchmark.R [--quick] [--budget=SECONDS]
# --quick keeps the two smaller shapes and fewer repetitions; --budget caps the
# estimated time of each uncapped path (default 900 s): a longer one is not run.
# Exits with status 1 when the agreement checks fail, before any timing.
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
methods <- c("exact", "truncated")

# Iterations per timed fit and per agreement fit: fewer on the slow shapes.
iterations_for <- function(prob) if (prob$n * prob$p * min(prob$n, prob$p) > 1e8) 3 else 10

# Agreement, before any timing ------------------------------------------------
# 1. With no penalty and no tolerance, one iteration's Z is the rank-r
#    truncation of the starting matrix, which La.svd gives too.
# 2. The truncated and the exact decomposition give the same fit: identical L
#    on at least 99.9 % of the cells, objectives within a relative 1e-8 and
#    the same convergence flags, for every loss.
failures <- character(0)
agree_fits <- list()
for (prob in problems) {
  r <- min(10, prob$n, prob$p)
  d <- La.svd(prob$L, r, r)
  reference <- d$u[, 1:r, drop = FALSE] %*% (d$d[1:r] * d$vt[1:r, , drop = FALSE])
  for (method in methods) {
    Z <- fit(prob, 0, settings, "absolute", rank_max = r, max_iter = 1,
             svd_tol = -Inf, method = method)$Z
    same <- all.equal(Z, reference, tolerance = 1e-8, check.attributes = FALSE)
    if (!isTRUE(same)) {
      failures <- c(failures, sprintf("%s, %s: rank-%d Z differs from La.svd: %s",
                                      prob$label, method, r, same[1]))
    }
  }
  for (loss in losses) {
    runs <- lapply(methods, function(m) {
      fit(prob, lambda_mid, settings, loss, rank_max = 10,
          max_iter = 4 * iterations_for(prob), method = m)
    })
    names(runs) <- methods
    agree_fits[[paste(prob$label, loss)]] <- runs$exact
    share <- mean(runs$exact$L == runs$truncated$L)
    rel <- abs(runs$exact$objective - runs$truncated$objective) / abs(runs$exact$objective)
    if (share < 0.999 || !(rel <= 1e-8) || runs$exact$converged != runs$truncated$converged) {
      failures <- c(failures, sprintf(
        "%s, %s: exact vs truncated: %.5f of L equal, objective relative difference %.2g, converged %s / %s",
        prob$label, loss, share, rel, runs$exact$converged, runs$truncated$converged))
    }
  }
}
if (length(failures) > 0) {
  cat("Agreement check FAILED:\n", paste0("  ", failures, "\n"), sep = "")
  quit(status = 1)
}
cat("Agreement check passed on", length(problems), "problems.\n")

# Timing, interleaved ---------------------------------------------------------
# (a) seconds per iteration of a fit with conv_tol 0 for each loss, the exact
#     decomposition with no rank cap; the same with rank_max 10 (automatic
#     choice); (b) one La.svd of the matrix the fit decomposes at that point.
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
timings <- list()
for (prob in problems) {
  T <- iterations_for(prob)
  state <- agree_fits[[paste(prob$label, "pseudo_huber")]]
  A <- state$L + state$Theta / (settings$mu * settings$delta^state$nb_iter)
  times <- matrix(NA_real_, reps, 5, dimnames = list(NULL, c(losses, "svd", "rank10")))
  for (rep in seq_len(reps)) {
    for (loss in losses) {
      times[rep, loss] <- elapsed(fit(prob, lambda_mid, settings, loss, max_iter = T,
                                      conv_tol = 0, method = "exact")) / T
    }
    times[rep, "svd"] <- elapsed(La.svd(A))
    times[rep, "rank10"] <- elapsed(fit(prob, lambda_mid, settings, "pseudo_huber",
                                        rank_max = 10, max_iter = T, conv_tol = 0)) / T
  }
  timings[[prob$label]] <- apply(times, 2, median)
}

# (c) the 10-value path with warm starts, rank_max 10 and no rank cap ---------
paths <- list()
for (prob in problems) {
  capped_time <- elapsed(capped <- fit(prob, lambda_path, settings, "pseudo_huber", rank_max = 10))
  estimate <- sum(capped$nb_iter) * timings[[prob$label]][["pseudo_huber"]]
  if (estimate <= budget) {
    uncapped_time <- elapsed(uncapped <- fit(prob, lambda_path, settings, "pseudo_huber"))
    uncapped_text <- sprintf("%.1f (%d)", uncapped_time, sum(uncapped$nb_iter))
  } else {
    uncapped_text <- sprintf("~%.0f, not run", estimate)
  }
  paths[[prob$label]] <- c(sprintf("%.2f (%d)", capped_time, sum(capped$nb_iter)), uncapped_text)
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
  memory[[prob$label]] <- c(one(1e9, "exact"), one(10, "auto"))
}

# The table --------------------------------------------------------------------
blas <- extSoftVersion()[["BLAS"]]
cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("\n%s; BLAS %s; LAPACK %s (%s); %s, %d cores; %s\n", R.version.string,
            if (nzchar(blas)) blas else "(R's internal)", La_version(), La_library(),
            cpu, parallel::detectCores(), format(Sys.time(), "%Y-%m-%d")))
cat(sprintf("Settings: mu %g, delta %g, conv_tol %g, max_iter %d, svd_tol %g, pseudo_huber loss_const %g; path lambda 1 .. %g (10 values).\n\n",
            settings$mu, settings$delta, settings$conv_tol, as.integer(settings$max_iter),
            settings$svd_tol, settings$loss_const, settings$lambda_min_ratio))
cat("| problem | (b) La.svd s | (a) exact s/iter: absolute, truncated, pseudo_huber | (a)/(b) worst | rank_max 10 s/iter | /(b) | path rank_max 10: s (iters) | path no cap: s (iters) | peak memory / 8np, exact: fit / process | rank_max 10: fit / process |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (prob in problems) {
  t <- timings[[prob$label]]
  cat(sprintf("| %s | %.4f | %.4f, %.4f, %.4f | %.2f | %.4f | %.2f | %s | %s | %s | %s |\n",
              prob$label, t[["svd"]], t[["absolute"]], t[["truncated"]], t[["pseudo_huber"]],
              max(t[losses]) / t[["svd"]], t[["rank10"]], t[["rank10"]] / t[["svd"]],
              paths[[prob$label]][1], paths[[prob$label]][2],
              memory[[prob$label]][1], memory[[prob$label]][2]))
}
