# The main job, vorn_cv() + complete() with defaults, timed against the
# peers, each in its own process so that its peak memory is its own: 10 % of
# the observed answers held out (seed 1). Quick: bfi25; full: the five tuning
# questionnaires and the simulated 4,000 x 135 one. Goals: bfi25 in at most
# 5 s, the 4,000 x 135 questionnaire in at most 60 s, never slower than
# mice, at most half the fastest peer's time.

suite_main <- list(
  title = "main job",
  packages = c("Quvera", "softImpute", "missMDA", "mice"),
  run = function(ctx) {
    data_names <- if (ctx$mode == "quick") "bfi25" else main_full_data
    rows <- list()
    for (d in data_names) {
      for (m in names(completion_methods())) {
        ctx$log("main: %s on %s", m, d)
        out <- run_child(ctx, "main_job", list(d, m), label = sprintf("main-%s-%s", d, m))
        if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
        rows[[length(rows) + 1L]] <- data.frame(
          data = d, n = out$n, p = out$p, method = m, seconds = out$seconds, cpu = out$cpu,
          peak_kb = out$tree_peak_kb, before_kb = out$rss_before_kb, mae = out$mae,
          exact = out$exact, choice = out$choice, stringsAsFactors = FALSE)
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
  r <- measure(completion_methods()[[method]]$fn(split$train, seed = 1L))
  check_completion(r$value, split$train, what = sprintf("%s on %s", method, data_name))
  sc <- held_out_scores(r$value, split$hidden, split$truth)
  choice <- attr(r$value, "choice")
  r$value <- NULL
  c(r, list(n = nrow(x), p = ncol(x), mae = sc[["mae"]], exact = sc[["exact"]],
            choice = if (is.null(choice)) "" else choice))
}

main_goals <- c(bfi25 = 5, sim4000x135 = 60)

# The tuning questionnaires and the simulated 4,000 x 135 one: the main job
# should take at most half the fastest peer's time on each.
main_full_data <- c("bfi25", "ability", "Athenstaedt", "big5.100.adjectives", "epi",
                    "sim4000x135")

main_report <- function(res) {
  labels <- vapply(completion_methods(), `[[`, "", "label")
  out <- c(paste("Each method in its own process, one run. Seconds: wall clock of the completion;",
                 "CPU: of the process and its forked workers; peak MB: the process tree's peak",
                 "resident memory during the call (proportional set size summed over forked",
                 "workers, sampled every 0.2 s), with the increase over the process just before",
                 "the call; ratios against Quvera in the same run."), "")
  for (d in unique(res$data)) {
    r <- res[res$data == d, ]
    q <- r[r$method == "quvera", ]
    table <- data.frame(
      method = labels[r$method],
      seconds = fmt(r$seconds, 2), `CPU s` = fmt(r$cpu, 1),
      `time / Quvera's` = fmt(r$seconds / q$seconds, 2),
      `peak MB (increase)` = sprintf("%s (%s)", fmt_mb(r$peak_kb), fmt_mb(r$peak_kb - r$before_kb)),
      `peak / Quvera's` = fmt(r$peak_kb / q$peak_kb, 2),
      MAE = fmt(r$mae, 4), exact = sprintf("%.1f %%", 100 * r$exact), choice = r$choice,
      check.names = FALSE, stringsAsFactors = FALSE)
    mice <- r[r$method == "mice", ]
    goals <- c(
      if (d %in% names(main_goals))
        sprintf("at most %g s: %.1f s, %s", main_goals[[d]], q$seconds,
                if (q$seconds <= main_goals[[d]]) "met" else "NOT met"),
      if (nrow(mice))
        sprintf("not slower than mice: %.2f of its time, %s", q$seconds / mice$seconds,
                if (q$seconds <= mice$seconds) "met" else "NOT met"),
      {
        peers <- r[r$method != "quvera", ]
        fastest <- peers[which.min(peers$seconds), ]
        sprintf("at most half the fastest peer's time: %.2f of %s's, %s",
                q$seconds / fastest$seconds, labels[[fastest$method]],
                if (q$seconds <= 0.5 * fastest$seconds) "met" else "NOT met")
      })
    out <- c(out,
             sprintf("**%s** (%d x %d, 10 %% of the observed answers held out)", d, r$n[1], r$p[1]),
             "", md_table(table), "",
             sprintf("Goals for Quvera: %s.", paste(goals, collapse = "; ")), "")
  }
  out
}
