# One iteration of the registered routine `_Quvera_vorn_cpp` against one thin
# La.svd of the matrix it decomposes, beside one iteration of the A'A route
# that vorn() runs; then the peak memory of a short fit per decomposition,
# each in its own process. On rating problems (a rank-3 signal plus noise on
# 1..5, 30 % missing) and bfi25; quick: bfi25 and 10,000 x 100, full: also
# 2,000 x 500.
#
# Before any timing, the problem's child checks that the decompositions
# agree: with no penalty one iteration's Z is the rank-10 truncation that
# La.svd gives, for the registered routine and for every decomposition of
# the run behind vorn(); and fits with the A'A route and the truncated
# decomposition (rank_max 10, a mid-path penalty, every loss) have L
# identical to the exact decomposition's on at least 99.9 % of the cells,
# objectives within a relative 1e-8 and the same convergence flags.
#
# The iteration is timed where the decomposition really runs: from the
# state a 40-iteration fit at a mid-path penalty reached, rho held there,
# no rank cap, conv_tol 0 (earlier iterations of a run skip the
# decomposition while the shrinkage exceeds every singular value, and would
# flatter the routine). Interleaved repetitions in one process, medians.

iteration_problems <- function(mode) c("bfi25", "10000x100", if (mode == "full") "2000x500")

iteration_problem <- function(shape) {
  if (shape == "bfi25") return(bundled_problem())
  d <- as.integer(strsplit(shape, "x", fixed = TRUE)[[1]])
  make_problem(d[1], d[2])
}

suite_iteration <- list(
  title = "iteration",
  packages = "Quvera",
  run = function(ctx) {
    reps <- if (ctx$mode == "quick") 3L else 5L
    rows <- list()
    for (shape in iteration_problems(ctx$mode)) {
      ctx$log("iteration: checks and timing on %s", shape)
      out <- run_child(ctx, "iteration_job", list(shape, reps), label = paste0("iteration-", shape))
      if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
      mem <- vapply(c("gram", "exact"), function(method) {
        ctx$log("iteration: memory of a fit on %s, %s decomposition", shape, method)
        m <- run_child(ctx, "fit_memory_job", list(shape, method),
                       label = sprintf("iteration-memory-%s-%s", method, shape))
        if (inherits(m, "error")) stop(conditionMessage(m), call. = FALSE)
        (m$tree_peak_kb - m$rss_before_kb) * 1024 / (8 * out$n * out$p)
      }, numeric(1))
      rows[[length(rows) + 1L]] <- data.frame(out[c("label", "n", "p", "svd", "routine", "gram",
                                                    "kept", "iterations", "lambda")],
                                              memory_gram = mem[["gram"]],
                                              memory_exact = mem[["exact"]])
    }
    res <- do.call(rbind, rows)
    save_results(ctx, "iteration", res)
    table <- data.frame(
      problem = res$label, `La.svd s` = fmt(res$svd, 4),
      `routine s/iteration` = fmt(res$routine, 4),
      `routine / La.svd` = fmt(res$routine / res$svd, 2),
      `A'A route s/iteration` = fmt(res$gram, 4), `A'A route / La.svd` = fmt(res$gram / res$svd, 2),
      `kept rank` = res$kept, `iterations timed` = res$iterations,
      `fit peak / 8np: A'A, exact` = paste(fmt(res$memory_gram, 1), fmt(res$memory_exact, 1),
                                           sep = ", "),
      check.names = FALSE)
    c(paste(sprintf("Agreement checks passed on %d problems", nrow(res)),
            "(one iteration against La.svd's truncation; the three decompositions' fits on every",
            sprintf("loss). Median of %d interleaved repetitions; penalty %.3f of d_max,", reps,
                    res$lambda[1]),
            "pseudo-Huber loss, no rank cap. The fit's peak: a 3-iteration fit in its own",
            "process, above the process just before it, in units of one n x p double matrix."),
      "", md_table(table), "",
      paste("Goal: an iteration of the routine at most 1.1 times one La.svd on 2,000 x 500 and",
            "10,000 x 100."), "", readme_block(md_table(table)))
  }
)

# In the child: the agreement checks (an error stops the suite), then the
# timing.
iteration_job <- function(shape, reps) {
  suppressPackageStartupMessages(library(Quvera))
  prob <- iteration_problem(shape)
  settings <- default_settings()
  lambda_mid <- path_lambda(settings)[5]
  r <- min(10L, prob$n, prob$p)
  d <- La.svd(prob$L, r, r)
  truncation <- d$u[, 1:r, drop = FALSE] %*% (d$d[1:r] * d$vt[1:r, , drop = FALSE])
  same <- function(Z) isTRUE(all.equal(Z, truncation, tolerance = 1e-8, check.attributes = FALSE))
  routine <- function(state, lambda, rank, svd_tol, mu, delta, iterations) {
    .Call(Quvera:::`_Quvera_vorn_cpp`, prob$x, prob$idx_NA, prob$idx_observed, prob$values,
          lambda, prob$d_max, as.integer(rank), "", svd_tol, "pseudo_huber", settings$loss_const,
          delta, mu, 0, as.integer(iterations), state$L, state$Theta)
  }
  start <- list(L = prob$L, Theta = prob$Theta)
  stopifnot(same(routine(start, 0, r, -Inf, settings$mu, settings$delta, 1L)$Z))
  methods <- c("gram", "exact", "truncated")
  for (method in methods) {
    stopifnot(same(native_fit(prob, 0, settings, "absolute", rank_max = r, max_iter = 1,
                              svd_tol = -Inf, method = method)$Z))
  }
  large <- prob$n * prob$p * min(prob$n, prob$p) > 1e8
  check_iterations <- if (large) 12L else 40L
  for (loss in c("absolute", "truncated", "pseudo_huber")) {
    runs <- lapply(stats::setNames(methods, methods), function(m) {
      native_fit(prob, lambda_mid, settings, loss, rank_max = 10, max_iter = check_iterations,
                 method = m)
    })
    for (m in c("gram", "truncated")) {
      stopifnot(mean(runs[[m]]$L == runs$exact$L) >= 0.999,
                isTRUE(all.equal(runs[[m]]$objective, runs$exact$objective, tolerance = 1e-8)),
                identical(runs[[m]]$converged, runs$exact$converged))
    }
  }

  # The state a fit from the start reaches: L, rho and Theta (which the fit
  # returns scaled back to mu).
  fit40 <- native_fit(prob, lambda_mid, settings, "pseudo_huber", max_iter = 40L, conv_tol = 0,
                      method = "exact")
  state <- list(L = fit40$L, Theta = fit40$Theta * fit40$rho / settings$mu, rho = fit40$rho)
  A <- state$L + state$Theta / state$rho
  timed <- if (large) 4L else 20L
  full_rank <- min(prob$n, prob$p)
  Z <- routine(state, lambda_mid, full_rank, settings$svd_tol, state$rho, 1, 1L)$Z
  s <- svd(Z, 0, 0)$d
  gram_run <- function() {
    .Call(Quvera:::`_Quvera_vorn_run`, prob$x, prob$idx_NA, prob$idx_observed, prob$values,
          lambda_mid * prob$d_max, full_rank, settings$svd_tol, "pseudo_huber",
          settings$loss_const, 1, state$rho, 0, timed, Inf, state$L, state$Theta,
          list(method = "gram", stop = "objective"))
  }
  elapsed <- function(expr) {
    t0 <- proc.time()[["elapsed"]]
    force(expr)
    proc.time()[["elapsed"]] - t0
  }
  times <- matrix(NA_real_, reps, 3, dimnames = list(NULL, c("svd", "routine", "gram")))
  for (i in seq_len(reps)) {
    times[i, "svd"] <- elapsed(La.svd(A))
    times[i, "routine"] <- elapsed(routine(state, lambda_mid, full_rank, settings$svd_tol,
                                           state$rho, 1, timed)) / timed
    times[i, "gram"] <- elapsed(gram_run()) / timed
  }
  med <- apply(times, 2, stats::median)
  list(label = prob$label, n = prob$n, p = prob$p, svd = med[["svd"]],
       routine = med[["routine"]], gram = med[["gram"]],
       kept = sum(s > 1e-8 * max(1, s[1])), iterations = timed, lambda = lambda_mid)
}

# In the child: a 3-iteration fit with no rank cap through one decomposition,
# its peak measured above the process with the problem built.
fit_memory_job <- function(shape, method) {
  suppressPackageStartupMessages(library(Quvera))
  prob <- iteration_problem(shape)
  settings <- default_settings()
  r <- measure(native_fit(prob, 0.05, settings, "pseudo_huber", rank_max = 1e9, max_iter = 3,
                          conv_tol = 0, method = method))
  r$value <- NULL
  r
}
