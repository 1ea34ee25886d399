# How the main job scales: simulated planned-missingness questionnaires
# (items on 1..5 from a 6-factor model, each respondent answering a random
# share of them), 5 % of the observed answers held out (seed 1); Quvera's
# vorn_cv() + complete() with defaults against softImpute, each size and
# method in its own process. Time and peak memory against n, with their
# log-log slopes. Quick: 20,000 x 150 with 60 % missing; full: that and n
# from 20,000 to 200,000 at 300 items with 70 % missing, and vorn_mi(m = 5)
# on the largest.

scale_grid <- function(mode) {
  first <- data.frame(n = 20000L, p = 150L, missing = 0.6)
  if (mode == "quick") return(first)
  rbind(first, data.frame(n = c(20000L, 50000L, 100000L, 200000L), p = 300L, missing = 0.7))
}

# A peer still running after this many seconds is stopped: softImpute did
# not finish 200,000 x 300 in 47 minutes.
scale_peer_limit <- 1200

# The full run's multiple imputation: vorn_mi() with m imputations on the
# largest matrix of the grid.
scale_mi <- list(m = 5L, limit_seconds = 900)

suite_scale <- list(
  title = "scale",
  packages = c("Quvera", "softImpute", "mice"),
  run = function(ctx) {
    grid <- scale_grid(ctx$mode)
    rows <- list()
    stopped_at <- list()
    for (i in seq_len(nrow(grid))) {
      g <- grid[i, ]
      for (m in c("quvera", "softimpute")) {
        # A method stopped at fewer rows of as many items would be stopped
        # again: it is not run.
        if (!is.null(stopped_at[[m]]) && g$p == stopped_at[[m]]$p && g$n > stopped_at[[m]]$n) {
          ctx$log("scale: %s not run on %d x %d (stopped on %d rows)", m, g$n, g$p,
                  stopped_at[[m]]$n)
          rows[[length(rows) + 1L]] <- data.frame(
            n = g$n, p = g$p, missing = g$missing, method = m, seconds = NA_real_,
            cpu = NA_real_, peak_kb = NA_real_, before_kb = NA_real_, mae = NA_real_,
            choice = sprintf("not run: stopped on %d rows", stopped_at[[m]]$n),
            stringsAsFactors = FALSE)
          next
        }
        ctx$log("scale: %s on %d x %d", m, g$n, g$p)
        out <- run_child(ctx, "scale_job", list(g$n, g$p, g$missing, m),
                         label = sprintf("scale-%s-%dx%d", m, g$n, g$p),
                         timeout = if (m == "quvera") Inf else scale_peer_limit)
        if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
        stopped <- isTRUE(out$timed_out)
        if (stopped) stopped_at[[m]] <- g[c("n", "p")]
        rows[[length(rows) + 1L]] <- data.frame(
          n = g$n, p = g$p, missing = g$missing, method = m,
          seconds = if (stopped) NA_real_ else out$seconds,
          cpu = out$cpu %||% NA_real_, peak_kb = out$tree_peak_kb,
          before_kb = out$rss_before_kb %||% NA_real_, mae = out$mae %||% NA_real_,
          choice = out$choice %||% sprintf("stopped after %.0f s", out$seconds),
          stringsAsFactors = FALSE)
      }
    }
    res <- do.call(rbind, rows)
    save_results(ctx, "scale", res)
    mi <- NULL
    if (ctx$mode == "full") {
      g <- grid[nrow(grid), ]
      ctx$log("scale: vorn_mi(m = %d) on %d x %d", scale_mi$m, g$n, g$p)
      out <- run_child(ctx, "scale_mi_job", list(g$n, g$p, g$missing, scale_mi$m),
                       label = sprintf("scale-mi-%dx%d", g$n, g$p))
      if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
      mi <- data.frame(n = g$n, p = g$p, missing = g$missing, m = scale_mi$m,
                       seconds = out$seconds, cpu = out$cpu, peak_kb = out$tree_peak_kb,
                       before_kb = out$rss_before_kb, nfactors = out$nfactors)
      save_results(ctx, "scale-mi", mi)
    }
    scale_report(res, mi)
  }
)

scale_job <- function(n, p, missing, method) {
  x <- simulate_planned(n, p, missing)
  set.seed(1)
  observed <- which(!is.na(x))
  hidden <- observed[sample.int(length(observed), round(0.05 * length(observed)))]
  truth <- x[hidden]
  x[hidden] <- NA
  r <- measure(completion_methods()[[method]]$fn(x, seed = 1L))
  check_completion(r$value, x, what = sprintf("%s on %d x %d", method, n, p))
  mae <- mean(abs(r$value[hidden] - truth))
  choice <- attr(r$value, "choice")
  r$value <- NULL
  c(r, list(mae = mae, choice = choice))
}

# vorn_mi() with m imputations on a planned-missingness matrix, timed in
# this process (its forked draws included).
scale_mi_job <- function(n, p, missing, m) {
  x <- simulate_planned(n, p, missing)
  set.seed(1)
  r <- measure(suppressMessages(Quvera::vorn_mi(x, m = m)))
  nfactors <- r$value$vorn$nfactors
  r$value <- NULL
  c(r, list(nfactors = nfactors))
}

scale_report <- function(res, mi = NULL) {
  labels <- c(quvera = "Quvera", softimpute = "softImpute")
  wide <- merge(res[res$method == "quvera", ], res[res$method == "softimpute", ],
                by = c("n", "p", "missing"), suffixes = c("", "_si"))
  wide <- wide[order(wide$p, wide$n), ]
  data_kb <- 8 * wide$n * wide$p / 1024
  memory <- function(peak, before) {
    ifelse(is.na(peak), "-", sprintf("%s (%s)", fmt_mb(peak), fmt((peak - before) / data_kb, 1)))
  }
  table <- data.frame(
    `n x p (missing)` = sprintf("%d x %d (%.0f %%)", wide$n, wide$p, 100 * wide$missing),
    `Quvera s (CPU s)` = sprintf("%s (%s)", fmt(wide$seconds, 1), fmt(wide$cpu, 1)),
    `softImpute s (CPU s)` = ifelse(startsWith(wide$choice_si, "not run"), wide$choice_si,
                                    ifelse(is.na(wide$seconds_si),
                                           sprintf("not finished in %g s", scale_peer_limit),
                                           sprintf("%s (%s)", fmt(wide$seconds_si, 1),
                                                   fmt(wide$cpu_si, 1)))),
    `time ratio` = fmt(wide$seconds / wide$seconds_si, 2),
    `Quvera peak MB (increase x data)` = memory(wide$peak_kb, wide$before_kb),
    `softImpute peak MB (increase x data)` = memory(wide$peak_kb_si, wide$before_kb_si),
    `MAE: Quvera, softImpute` = sprintf("%.4f, %.4f", wide$mae, wide$mae_si),
    check.names = FALSE)
  # Slopes along n at the last p of the grid.
  slopes <- function(along, r) {
    vapply(names(labels), function(m) {
      x <- r[r$method == m & !is.na(r$seconds), ]
      if (length(unique(x[[along]])) < 2L) return(sprintf("%s: too few finished runs", labels[[m]]))
      sprintf("%s: seconds %s, CPU %s, peak memory %s", labels[[m]],
              fmt(loglog_slope(x[[along]], x$seconds), 2), fmt(loglog_slope(x[[along]], x$cpu), 2),
              fmt(loglog_slope(x[[along]], x$peak_kb), 2))
    }, "")
  }
  along_n <- res[res$p == res$p[nrow(res)], ]
  c(paste("Planned missingness: items on 1..5, each respondent answering a random share of them",
          "(1 - missing); 5 % of the observed answers held out. Each size and method in its own",
          "process; peak MB is the process tree's during the call (forked workers included);",
          "its increase over the process just before the call in units of one n x p double",
          "matrix."),
    "", md_table(table), "",
    if (length(unique(along_n$n)) >= 2L) {
      sprintf("Log-log slopes against n at %d items: %s.", along_n$p[1],
              paste(slopes("n", along_n), collapse = "; "))
    },
    if (!is.null(mi)) {
      c("", sprintf(paste("vorn_mi(m = %d) on %d x %d (%.0f %% missing), in a process of its own:",
                          "%s s (CPU %s), peak %s MB (%s x the data over the process before",
                          "the call), %d factors; at most %g s: %s."),
                    mi$m, mi$n, mi$p, 100 * mi$missing, fmt(mi$seconds, 1), fmt(mi$cpu, 1),
                    fmt_mb(mi$peak_kb), fmt((mi$peak_kb - mi$before_kb) / (8 * mi$n * mi$p / 1024), 1),
                    mi$nfactors, scale_mi$limit_seconds,
                    if (mi$seconds <= scale_mi$limit_seconds) "met" else "NOT met"))
    })
}
