# The main job, vorn_cv() + complete() with defaults, timed against the
# peers, each in its own process so that its peak memory is its own: 10 % of
# the observed answers held out (seed 1). Quick: bfi25; full: the five tuning
# questionnaires and the simulated 4,000 x 135 one. Goals: bfi25 in at most
# 5 s, the 4,000 x 135 questionnaire in at most 60 s, never slower than
# mice, at most half the time of the fastest peer whose held-out MAE is
# within 1 % of Quvera's or lower.

# A peer still running after this many seconds is stopped and reported so.
main_peer_limit <- 900

suite_main <- list(
  title = "main job",
  packages = c("Quvera", "softImpute", "mice", "psych", "psychTools"),
  run = function(ctx) {
    data_names <- if (ctx$mode == "quick") "bfi25" else main_full_data
    if (length(ctx$data)) data_names <- intersect(data_names, ctx$data)
    methods <- completion_methods()
    rows <- list()
    for (d in data_names) {
      for (m in names(methods)) {
        ctx$log("main: %s on %s", m, d)
        out <- run_contender(ctx, "main_job", list(d, m), label = sprintf("main-%s-%s", d, m),
                             packages = methods[[m]]$packages, env = methods[[m]]$env,
                             timeout = if (m == "quvera") Inf else main_peer_limit)
        if (m == "quvera" && !is.null(out$failed)) stop(out$failed, call. = FALSE)
        rows[[length(rows) + 1L]] <- data.frame(
          data = d, method = m, n = out$n %||% NA, p = out$p %||% NA,
          seconds = out$seconds %||% NA, cpu = out$cpu %||% NA, peak_kb = out$tree_peak_kb %||% NA,
          before_kb = out$rss_before_kb %||% NA, mae = out$mae %||% NA, exact = out$exact %||% NA,
          choice = out$choice %||% "", failed = out$failed %||% NA, stringsAsFactors = FALSE)
      }
    }
    res <- do.call(rbind, rows)
    save_results(ctx, "main", res)
    main_report(res)
  }
)

# In the child: one completion, checked, timed and scored.
main_job <- function(data_name, method) {
  x <- bench_data(data_name)
  split <- holdout_split(x, seed = 1L)
  r <- time_completion(method, split$train, seed = 1L)
  check_completion(r$value, split$train, what = sprintf("%s on %s", method, data_name))
  sc <- completion_scores(r$value, split$hidden, split$truth)
  r$value <- NULL
  c(r, sc, list(n = nrow(x), p = ncol(x)))
}

main_goals <- c(bfi25 = 5, sim4000x135 = 60)

# The tuning questionnaires and the simulated 4,000 x 135 one: the main job
# should take at most half the fastest accurate peer's time on each.
main_full_data <- c("bfi25", "ability", "Athenstaedt", "big5.100.adjectives", "epi",
                    "sim4000x135")

main_report <- function(res) {
  labels <- vapply(completion_methods(), `[[`, "", "label")
  res$label <- labels[res$method]
  out <- c(paste("Each method in its own process, one run, its packages loaded and its compiled",
                 "code run once on a tiny questionnaire before the clock starts. Seconds: wall",
                 "clock of the completion; CPU: of the process and its forked workers; peak MB:",
                 "the process tree's peak resident memory during the call (proportional set size",
                 "summed over forked workers, sampled every 0.2 s), with the increase over the",
                 "process just before the call; ratios against Quvera in the same run."), "")
  verdicts <- list()
  for (d in unique(res$data)) {
    r <- res[res$data == d, ]
    q <- r[r$method == "quvera", ]
    ok <- is.na(r$failed)
    table <- data.frame(
      method = r$label,
      seconds = fmt(r$seconds, 2), `CPU s` = fmt(r$cpu, 1),
      `time / Quvera's` = fmt(r$seconds / q$seconds, 2),
      `peak MB (increase)` = ifelse(ok, sprintf("%s (%s)", fmt_mb(r$peak_kb),
                                                fmt_mb(r$peak_kb - r$before_kb)), NA),
      `peak / Quvera's` = fmt(r$peak_kb / q$peak_kb, 2),
      MAE = fmt(r$mae, 4), exact = ifelse(ok, sprintf("%.1f %%", 100 * r$exact), NA),
      `choice or failure` = ifelse(ok, r$choice, r$failed),
      check.names = FALSE, stringsAsFactors = FALSE)
    peers <- r[r$method != "quvera" & ok, ]
    verdict <- accurate_ratio(q$seconds, q$mae, peers)
    verdicts[[d]] <- verdict
    mice <- r[r$method == "mice" & ok, ]
    goals <- c(
      if (d %in% names(main_goals))
        sprintf("at most %g s: %.1f s, %s", main_goals[[d]], q$seconds,
                if (q$seconds <= main_goals[[d]]) "met" else "NOT met"),
      if (nrow(mice))
        sprintf("not slower than mice: %.2f of its time, %s", q$seconds / mice$seconds,
                if (q$seconds <= mice$seconds) "met" else "NOT met"))
    out <- c(out,
             sprintf("**%s** (%d x %d, 10 %% of the observed answers held out)", d, q$n, q$p),
             "", md_table(table), "",
             sprintf("Against the peers: %s.", verdict$text), "",
             sprintf("Other goals for Quvera: %s.", paste(goals, collapse = "; ")), "")
  }
  c(out, readme_block(main_readme(res, verdicts)))
}

# The README's table: each contender's seconds and MAE per data set, and the
# ratio to the fastest peer within 1 % of Quvera's MAE.
main_readme <- function(res, verdicts) {
  labels <- unique(res$label)
  never <- vapply(labels, function(l) all(!is.na(res$failed[res$label == l])), logical(1))
  shown <- labels[!never]
  rows <- lapply(unique(res$data), function(d) {
    r <- res[res$data == d, ]
    cells <- vapply(shown, function(l) {
      x <- r[r$label == l, ]
      run_cell(x$seconds, x$mae, x$failed)
    }, "")
    v <- verdicts[[d]]
    c(list(`data (n x p)` = sprintf("%s (%d x %d)", d, r$n[r$method == "quvera"],
                                   r$p[r$method == "quvera"])),
      as.list(cells),
      list(`Quvera / fastest peer within 1 % of its MAE` =
             paste0(if (is.na(v$peer)) sprintf("none that accurate (%.2f of the fastest)", v$ratio)
                    else sprintf("%.2f (%s)", v$ratio, v$peer),
                    if (v$ratio > 0.5) ", NOT met" else "")))
  })
  table <- do.call(rbind, lapply(rows, as.data.frame, check.names = FALSE,
                                 stringsAsFactors = FALSE))
  why <- vapply(labels[never], function(l) res$failed[res$label == l][1], "")
  c(md_table(table), "",
    paste("Each cell: seconds of the completion, held-out MAE; goal: at most 0.5.",
          if (length(why)) paste0("Not run: ", paste(sprintf("%s (%s)", labels[never], why),
                                                     collapse = "; "), ".")))
}
