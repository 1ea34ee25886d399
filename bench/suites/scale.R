# How the main job scales: simulated planned-missingness questionnaires
# (items on 1..5 from a 6-factor model, each respondent answering a random
# share of them), 5 % of the observed answers held out (seed 1); Quvera's
# vorn_cv() + complete() with defaults against softImpute, each size and
# method in its own process. Time and peak memory against n, with their
# log-log slopes. Quick: 20,000 x 150 with 60 % missing; full: that and n
# from 20,000 to 200,000 at 300 items with 70 % missing, and vorn_mi(m = 5)
# on the largest.

scale_grid <- function(mode, max_n = Inf) {
  first <- data.frame(n = 20000L, p = 150L, missing = 0.6)
  if (mode == "quick") return(first)
  grid <- rbind(first, data.frame(n = c(20000L, 50000L, 100000L, 200000L), p = 300L,
                                  missing = 0.7))
  grid[grid$n <= max_n, , drop = FALSE]
}

# The contenders: Quvera, softImpute's full path and its lean configuration.
scale_methods <- c("quvera", "softimpute", "softimpute_lean")

# A peer still running after this many seconds is stopped: softImpute did
# not finish 200,000 x 300 in 47 minutes.
scale_peer_limit <- 1200

# The full run's multiple imputation: vorn_mi() with m imputations on the
# largest matrix of the grid.
scale_mi <- list(m = 5L, limit_seconds = 900)

suite_scale <- list(
  title = "scale",
  packages = c("Quvera", "softImpute"),
  run = function(ctx) {
    grid <- scale_grid(ctx$mode, ctx$max_n %||% Inf)
    methods <- completion_methods()
    rows <- list()
    stopped_at <- list()
    for (i in seq_len(nrow(grid))) {
      g <- grid[i, ]
      for (m in scale_methods) {
        # A method stopped at fewer rows of as many items would be stopped
        # again: it is not run.
        if (!is.null(stopped_at[[m]]) && g$p == stopped_at[[m]]$p && g$n > stopped_at[[m]]$n) {
          ctx$log("scale: %s not run on %d x %d (stopped on %d rows)", m, g$n, g$p,
                  stopped_at[[m]]$n)
          out <- list(failed = sprintf("not run: stopped on %d rows", stopped_at[[m]]$n))
        } else {
          ctx$log("scale: %s on %d x %d", m, g$n, g$p)
          out <- run_contender(ctx, "scale_job", list(g$n, g$p, g$missing, m),
                               label = sprintf("scale-%s-%dx%d", m, g$n, g$p),
                               packages = methods[[m]]$packages, env = methods[[m]]$env,
                               timeout = if (m == "quvera") Inf else scale_peer_limit)
          if (m == "quvera" && !is.null(out$failed)) stop(out$failed, call. = FALSE)
          if (isTRUE(out$timed_out)) stopped_at[[m]] <- g[c("n", "p")]
        }
        rows[[length(rows) + 1L]] <- data.frame(
          n = g$n, p = g$p, missing = g$missing, method = m,
          seconds = if (is.null(out$failed)) out$seconds else NA_real_,
          cpu = out$cpu %||% NA_real_, peak_kb = out$tree_peak_kb %||% NA_real_,
          before_kb = out$rss_before_kb %||% NA_real_, mae = out$mae %||% NA_real_,
          choice = out$choice %||% "", failed = out$failed %||% NA_character_,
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
  r <- time_completion(method, x, seed = 1L)
  check_completion(r$value, x, what = sprintf("%s on %d x %d", method, n, p))
  sc <- completion_scores(r$value, hidden, truth)
  r$value <- NULL
  c(r, sc)
}

# vorn_mi() with m imputations on a planned-missingness matrix, timed in
# this process (its forked draws included).
scale_mi_job <- function(n, p, missing, m) {
  x <- simulate_planned(n, p, missing)
  set.seed(1)
  r <- measure(suppressMessages(Quvera::vorn_mi(x, m = m)), packages = "Quvera", key = "vorn_mi",
               warm = function() Quvera::vorn_mi(data_simulated(n = 60L, p = 8L, seed = 7L), m = 2L))
  nfactors <- r$value$vorn$nfactors
  r$value <- NULL
  c(r, list(nfactors = nfactors))
}

scale_report <- function(res, mi = NULL) {
  labels <- vapply(completion_methods()[scale_methods], `[[`, "", "label")
  res$label <- labels[res$method]
  sizes <- unique(res[, c("n", "p", "missing")])
  sizes <- sizes[order(sizes$p, sizes$n), ]
  memory <- function(x) {
    data_kb <- 8 * x$n * x$p / 1024
    ifelse(is.na(x$failed), sprintf("%s (%s)", fmt_mb(x$peak_kb),
                                    fmt((x$peak_kb - x$before_kb) / data_kb, 1)), "-")
  }
  verdicts <- character(0)
  rows <- lapply(seq_len(nrow(sizes)), function(i) {
    r <- merge(sizes[i, ], res)
    r <- r[match(scale_methods, r$method), ]
    q <- r[r$method == "quvera", ]
    v <- accurate_ratio(q$seconds, q$mae, r[r$method != "quvera" & is.na(r$failed), ])
    verdicts[[i]] <<- sprintf("%d x %d: %s", q$n, q$p, v$text)
    time_cells <- ifelse(is.na(r$failed), sprintf("%s (%s)", fmt(r$seconds, 1), fmt(r$cpu, 1)),
                         r$failed)
    c(list(`n x p (missing)` = sprintf("%d x %d (%.0f %%)", q$n, q$p, 100 * q$missing)),
      as.list(stats::setNames(time_cells, paste(r$label, "s (CPU s)"))),
      list(`Quvera / fastest peer within 1 % of its MAE` =
             if (is.na(v$peer)) sprintf("none that accurate (%.2f of the fastest)", v$ratio)
             else sprintf("%.2f (%s)", v$ratio, v$peer)),
      as.list(stats::setNames(memory(r), paste(r$label, "peak MB (increase x data)"))),
      list(MAE = paste(ifelse(is.na(r$mae), "-", sprintf("%.4f", r$mae)), collapse = ", ")))
  })
  table <- do.call(rbind, lapply(rows, as.data.frame, check.names = FALSE,
                                 stringsAsFactors = FALSE))
  names(table)[names(table) == "MAE"] <- paste0("MAE: ", paste(labels, collapse = ", "))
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
  along_n <- res[res$p == sizes$p[nrow(sizes)], ]
  mi_line <- if (!is.null(mi)) {
    sprintf(paste("vorn_mi(m = %d) on %d x %d (%.0f %% missing), in a process of its own:",
                  "%s s (CPU %s), peak %s MB (%s x the data over the process before",
                  "the call), %d factors; at most %g s: %s."),
            mi$m, mi$n, mi$p, 100 * mi$missing, fmt(mi$seconds, 1), fmt(mi$cpu, 1),
            fmt_mb(mi$peak_kb), fmt((mi$peak_kb - mi$before_kb) / (8 * mi$n * mi$p / 1024), 1),
            mi$nfactors, scale_mi$limit_seconds,
            if (mi$seconds <= scale_mi$limit_seconds) "met" else "NOT met")
  }
  c(paste("Planned missingness: items on 1..5, each respondent answering a random share of them",
          "(1 - missing); 5 % of the observed answers held out. Each size and method in its own",
          "process, its packages loaded and its compiled code run once on a tiny questionnaire",
          "before the clock starts; peak MB is the process tree's during the call (forked",
          "workers included); its increase over the process just before the call in units of",
          "one n x p double matrix. softImpute lean: ALS, rank cap 10, five penalties (0.3 to",
          "0.01 of lambda0) scored on a validation tenth, one refit."),
    "", md_table(table), "",
    paste0("Against the peers (goal: at most 0.5 of the fastest peer within 1 % of Quvera's MAE): ",
           paste(verdicts, collapse = "; "), "."),
    "",
    if (length(unique(along_n$n)) >= 2L) {
      sprintf("Log-log slopes against n at %d items: %s.", along_n$p[1],
              paste(slopes("n", along_n), collapse = "; "))
    },
    if (!is.null(mi)) c("", mi_line),
    "", readme_block(c(md_table(table), if (!is.null(mi)) c("", mi_line))))
}
