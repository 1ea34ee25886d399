# Held-out accuracy on the tuning questionnaires: 10 % of the observed
# answers hidden, clean and with 5 % of the training answers replaced by
# another allowed value of their column; Quvera's main job beside the peers
# of lib/peers.R, each method in its own process. Quick: bfi25 and ability,
# one split; full: the five questionnaires, three splits. The splits and
# seeds are those of the accuracy study that chose today's defaults, so
# Quvera's errors can be compared with its recorded figures (below).

suite_accuracy <- list(
  title = "accuracy",
  packages = c("Quvera", "softImpute", "missMDA", "mice", "psych", "psychTools"),
  run = function(ctx) {
    plan <- if (ctx$mode == "quick") {
      list(data = c("bfi25", "ability"), splits = 1L)
    } else {
      list(data = c("ability", "Athenstaedt", "big5.100.adjectives", "bfi25", "epi"), splits = 3L)
    }
    methods <- names(completion_methods())
    rows <- list()
    for (d in plan$data) {
      for (m in methods) {
        ctx$log("accuracy: %s on %s", m, d)
        out <- run_child(ctx, "accuracy_job", list(d, m, plan$splits),
                         label = sprintf("accuracy-%s-%s", d, m))
        if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
        rows[[length(rows) + 1L]] <- out$rows
      }
    }
    res <- do.call(rbind, rows)
    save_results(ctx, "accuracy", res)
    accuracy_report(res, plan)
  }
)

# In the child: one method on one data set over both conditions and the
# splits. Every completion is checked before its error and time count.
accuracy_job <- function(data_name, method, splits) {
  x <- bench_data(data_name)
  fn <- completion_methods()[[method]]$fn
  rows <- list()
  for (cond in c("clean", "contaminated")) {
    for (s in seq_len(splits)) {
      split <- holdout_split(x, seed = s)
      train <- split$train
      if (cond == "contaminated") train <- contaminate(train, seed = 100L + s)
      r <- measure(fn(train, seed = s))
      check_completion(r$value, train, what = sprintf("%s on %s", method, data_name))
      sc <- held_out_scores(r$value, split$hidden, split$truth)
      rows[[length(rows) + 1L]] <- data.frame(
        data = data_name, n = nrow(x), p = ncol(x), condition = cond, split = s,
        method = method, mae = sc[["mae"]], exact = sc[["exact"]], seconds = r$seconds,
        choice = attr(r$value, "choice"), stringsAsFactors = FALSE)
    }
  }
  list(rows = do.call(rbind, rows))
}

# Quvera's held-out MAE per data set, condition and split as recorded at
# commit a0ebda6, when the folds began to run to their own tolerance; every
# later change to the fit claimed the same fits. Against the figures of
# a49c58c before it, the chosen penalty moved on ability clean splits 1 and
# 2 (0.2506 and 0.2287 before) and epi contaminated split 3 (0.2636).
accuracy_recorded_commit <- "a0ebda6"
accuracy_recorded <- utils::read.table(header = TRUE, text = "
data                 condition     split1    split2    split3
ability              clean         0.2446260 0.2330181 0.2463457
ability              contaminated  0.2570937 0.2467756 0.2433362
Athenstaedt          clean         1.2803848 1.2839043 1.2885969
Athenstaedt          contaminated  1.3266072 1.3305960 1.3308306
big5.100.adjectives  clean         0.9489307 0.9585177 0.9706858
big5.100.adjectives  contaminated  0.9898599 1.0151180 1.0202802
bfi25                clean         0.8910635 0.8773924 0.9027198
bfi25                contaminated  0.9120737 0.9061736 0.9257447
epi                  clean         0.2525913 0.2551575 0.2547046
epi                  contaminated  0.2607427 0.2624031 0.2640636
")

accuracy_report <- function(res, plan) {
  labels <- vapply(completion_methods(), `[[`, "", "label")
  methods <- intersect(names(labels), unique(res$method))
  cond_rows <- list()
  ratios <- numeric(0)
  for (d in plan$data) {
    for (cond in c("clean", "contaminated")) {
      r <- res[res$data == d & res$condition == cond, ]
      agg <- lapply(methods, function(m) {
        x <- r[r$method == m, ]
        c(mae = mean(x$mae), exact = mean(x$exact), seconds = mean(x$seconds))
      })
      names(agg) <- methods
      mae <- vapply(agg, `[[`, 0, "mae")
      best_peer <- min(mae[names(mae) != "quvera"])
      ratios <- c(ratios, mae[["quvera"]] / best_peer)
      cells <- vapply(methods, function(m) {
        a <- agg[[m]]
        value <- sprintf(if (a[["mae"]] == min(mae)) "**%.4f**" else "%.4f", a[["mae"]])
        sprintf("%s (%.1f %%, %.1f s)", value, 100 * a[["exact"]], a[["seconds"]])
      }, "")
      cond_rows[[length(cond_rows) + 1L]] <- c(
        list(data = sprintf("%s (%d x %d)", d, r$n[1], r$p[1]), condition = cond),
        as.list(stats::setNames(cells, labels[methods])),
        list(`Quvera / best peer` = sprintf("%.3f", mae[["quvera"]] / best_peer)))
    }
  }
  table <- do.call(rbind, lapply(cond_rows, as.data.frame, check.names = FALSE,
                                 stringsAsFactors = FALSE))
  c(paste(sprintf("10 %% of the observed answers hidden, %d split%s per data set;", plan$splits,
                  if (plan$splits > 1L) "s" else ""),
          "contaminated: 5 % of the training answers replaced by another allowed value.",
          "Each cell: mean held-out MAE (share of hidden answers exactly right, seconds per",
          "completion, each method in its own process); the least MAE in bold."),
    "", md_table(table), "",
    sprintf("Quvera's MAE over the best peer's: below 1 in %d of %d conditions, %s %.3f.",
            sum(ratios < 1), length(ratios), "geometric mean", exp(mean(log(ratios)))),
    "", accuracy_against_record(res[res$method == "quvera", ]), "",
    paste("Peers: softImpute ALS, penalty path from lambda0 down 100-fold with the rank cap",
          "grown along it, penalty and cap chosen on a validation tenth of the training cells;",
          "missMDA imputePCA with its rank by generalised cross-validation (0 to 10), imputeMCA",
          "with the items as factors and the same rank; mice pmm, m = 1, maxit = 5. Real-valued",
          "fills are rounded to the nearest allowed value of their column."))
}

# Quvera's errors against the recorded ones, split by split.
accuracy_against_record <- function(q) {
  rec <- stats::reshape(accuracy_recorded, direction = "long", varying = paste0("split", 1:3),
                        v.names = "recorded", timevar = "split", times = 1:3,
                        idvar = c("data", "condition"))
  both <- merge(q[, c("data", "condition", "split", "mae")], rec,
                by = c("data", "condition", "split"))
  if (!nrow(both)) return("No recorded Quvera figures for these splits.")
  same <- abs(both$mae - both$recorded) < 5e-8
  if (all(same)) {
    paste(sprintf("Quvera's held-out MAE equals the recorded figure of commit %s on all %d",
                  accuracy_recorded_commit, nrow(both)), "data set, condition and split cells run.")
  } else {
    bad <- both[!same, ]
    sprintf("Quvera's held-out MAE DIFFERS from %s on %d of %d cells: %s.",
            paste("the recorded figure of commit", accuracy_recorded_commit), nrow(bad), nrow(both),
            paste(sprintf("%s/%s/%d %.4f (recorded %.4f)", bad$data, bad$condition, bad$split,
                          bad$mae, bad$recorded), collapse = ", "))
  }
}
