# Held-out accuracy on the tuning questionnaires: 10 % of the observed
# answers hidden, clean and with 5 % of the training answers replaced by
# another allowed value of their column; Quvera's main job beside the peers
# of lib/peers.R, each method in its own process. Quick: bfi25 and ability,
# one split; full: the five questionnaires, three splits. The splits and
# seeds are those of the accuracy study that chose today's defaults, so
# Quvera's errors can be compared with its recorded figures (below).

suite_accuracy <- list(
  title = "accuracy",
  packages = c("Quvera", "softImpute", "mice", "psych", "psychTools"),
  run = function(ctx) {
    plan <- accuracy_plan(ctx$mode, ctx$data)
    methods <- completion_methods()
    rows <- list()
    for (d in plan$data) {
      for (m in names(methods)) {
        ctx$log("accuracy: %s on %s", m, d)
        out <- run_contender(ctx, "accuracy_job", list(d, m, plan$splits),
                             label = sprintf("accuracy-%s-%s", d, m),
                             packages = methods[[m]]$packages, env = methods[[m]]$env,
                             timeout = if (m == "quvera") Inf else accuracy_peer_limit)
        if (m == "quvera" && !is.null(out$failed)) stop(out$failed, call. = FALSE)
        rows[[length(rows) + 1L]] <- out$rows %||% data.frame(
          data = d, n = NA, p = NA, condition = NA, split = NA, method = m, mae = NA, exact = NA,
          seconds = NA, choice = "", failed = out$failed, as.list(predictive_sets(NULL)),
          stringsAsFactors = FALSE)
      }
    }
    res <- do.call(rbind, rows)
    save_results(ctx, "accuracy", res)
    accuracy_report(res, plan)
  }
)

# Quick: bfi25 and ability, one split; full: the five questionnaires, three
# splits; `only` (the runner's --data) narrows either to some of them.
accuracy_plan <- function(mode, only = NULL) {
  plan <- if (mode == "quick") {
    list(data = c("bfi25", "ability"), splits = 1L)
  } else {
    list(data = c("ability", "Athenstaedt", "big5.100.adjectives", "bfi25", "epi"), splits = 3L)
  }
  if (length(only)) plan$data <- intersect(plan$data, only)
  plan
}

# A peer still running a data set's splits after this many seconds is
# stopped and reported so.
accuracy_peer_limit <- 1800

# In the child: one method on one data set over both conditions and the
# splits. Every completion is checked before its error and time count.
accuracy_job <- function(data_name, method, splits) {
  x <- bench_data(data_name)
  rows <- list()
  for (cond in c("clean", "contaminated")) {
    for (s in seq_len(splits)) {
      split <- holdout_split(x, seed = s)
      train <- split$train
      if (cond == "contaminated") train <- contaminate(train, seed = 100L + s)
      r <- time_completion(method, train, seed = s)
      check_completion(r$value, train, what = sprintf("%s on %s", method, data_name))
      sc <- completion_scores(r$value, split$hidden, split$truth)
      row <- function(m, completed, choice, sets = predictive_sets(NULL)) {
        h <- held_out_scores(completed, split$hidden, split$truth)
        data.frame(data = data_name, n = nrow(x), p = ncol(x), condition = cond, split = s,
                   method = m, mae = h[["mae"]], exact = h[["exact"]], seconds = r$seconds,
                   choice = choice, failed = NA_character_, as.list(sets),
                   stringsAsFactors = FALSE)
      }
      predictive <- attr(r$value, "predictive")
      sets <- predictive_sets(if (!is.null(predictive)) predictive(), split$hidden, split$truth,
                              train)
      rows[[length(rows) + 1L]] <- row(method, r$value, sc$choice, sets)
      # Another completion from the same fit (mdgc's own) gets a row of its own.
      also <- attr(r$value, "also")
      for (a in names(also)) rows[[length(rows) + 1L]] <- row(a, also[[a]], "")
    }
  }
  list(rows = do.call(rbind, rows))
}

# How well predictive distributions (`prob`, complete(type = "prob")'s long
# table over the missing cells of `train`) describe the hidden answers
# (cells `hidden`, values `truth`): per level, the share of answers inside
# the smallest set of most probable candidates reaching it, those sets' mean
# probability, and the share inside the randomised sets, which hold their
# last candidate with the chance that brings them to the level exactly (a
# calibrated model's randomised sets hold the level's share). NA without
# distributions. An answer that is none of its column's candidates counts
# as outside.
predictive_sets <- function(prob, hidden = integer(0), truth = numeric(0), train = NULL,
                            levels = c(0.8, 0.9)) {
  names <- c(outer(c("set_", "set_prob_", "set_randomised_"), round(100 * levels), paste0))
  out <- stats::setNames(rep(NA_real_, length(names)), names)
  if (is.null(prob)) return(out)
  n <- nrow(train)
  key <- paste(prob$row, match(prob$column, colnames(train)))
  cells <- split(seq_len(nrow(prob)), key)[paste((hidden - 1) %% n + 1, (hidden - 1) %/% n + 1)]
  for (l in seq_along(levels)) {
    each <- vapply(seq_along(cells), function(t) {
      at <- cells[[t]]
      p <- prob$prob[at]
      o <- order(-p)
      reach <- cumsum(p[o])
      size <- which(reach >= levels[l] - 1e-12)[1]
      place <- match(truth[t], prob$value[at][o])
      chance <- (levels[l] - (reach[size] - p[o][size])) / p[o][size]
      c(inside = isTRUE(place <= size), mass = reach[size],
        randomised = if (is.na(place) || place > size) 0 else if (place < size) 1 else chance)
    }, numeric(3))
    out[3 * (l - 1) + 1:3] <- rowMeans(each)
  }
  out
}

# Quvera's held-out MAE per data set, condition and split as recorded at
# commit 354dd83, where vorn_cv() completes the yes/no questionnaires
# (ability and epi) from the discrete iteration mixed with the latent
# model (before, at 5fb7756, the discrete iteration alone: ability
# 0.2446260 0.2330181 0.2463457 and 0.2570937 0.2467756 0.2433362, epi
# 0.2525913 0.2551575 0.2547046 and 0.2607427 0.2624031 0.2640636, clean
# and contaminated). The folds kept the latent model on Athenstaedt,
# big5.100.adjectives and bfi25, whose figures are those of 5fb7756, when
# the latent cross-validation's refit began to average only the fits its
# completion blends and the latent fits' predictive normals to widen by
# their folds' spread. The latent figures move with the draws, by up to
# about 0.5 % a split (bench/README.md, Findings). Each latent fit draws
# from a stream seeded by R's generator from the suite's seeds, so these
# are reproducible on the same build and platform.
accuracy_recorded_commit <- "354dd83"
accuracy_recorded <- utils::read.table(header = TRUE, text = "
data                 condition     split1    split2    split3
ability              clean         0.2411866 0.2351677 0.2437661
ability              contaminated  0.2570937 0.2437661 0.2424764
Athenstaedt          clean         1.2243078 1.2252464 1.2287658
Athenstaedt          contaminated  1.2285312 1.2414359 1.2625528
big5.100.adjectives  clean         0.9330752 0.9365782 0.9384218
big5.100.adjectives  contaminated  0.9513274 0.9716077 0.9686578
bfi25                clean         0.8323500 0.8313426 0.8440063
bfi25                contaminated  0.8550871 0.8468844 0.8638653
epi                  clean         0.2515347 0.2529435 0.2514340
epi                  contaminated  0.2588809 0.2606924 0.2580759
")

accuracy_report <- function(res, plan) {
  labels <- vapply(completion_methods(), `[[`, "", "label")
  extra <- setdiff(unique(res$method), names(labels))
  labels <- c(labels, stats::setNames(extra, extra))
  methods <- intersect(names(labels), unique(res$method))
  failed <- res[!is.na(res$failed), ]
  never <- methods[vapply(methods, function(m) all(!is.na(res$failed[res$method == m])),
                          logical(1))]
  shown <- setdiff(methods, never)
  cond_rows <- list()
  ratios <- numeric(0)
  for (d in plan$data) {
    for (cond in c("clean", "contaminated")) {
      r <- res[res$data == d & (res$condition %in% cond | !is.na(res$failed)), ]
      agg <- lapply(shown, function(m) {
        x <- r[r$method == m, ]
        if (any(!is.na(x$failed))) return(c(mae = NA, exact = NA, seconds = NA))
        c(mae = mean(x$mae), exact = mean(x$exact), seconds = mean(x$seconds))
      })
      names(agg) <- shown
      mae <- vapply(agg, `[[`, 0, "mae")
      best_peer <- min(mae[names(mae) != "quvera"], na.rm = TRUE)
      ratios <- c(ratios, mae[["quvera"]] / best_peer)
      cells <- vapply(shown, function(m) {
        a <- agg[[m]]
        if (is.na(a[["mae"]])) return(r$failed[r$method == m][1])
        value <- sprintf(if (a[["mae"]] == min(mae, na.rm = TRUE)) "**%.4f**" else "%.4f",
                         a[["mae"]])
        sprintf("%s (%.1f %%, %.1f s)", value, 100 * a[["exact"]], a[["seconds"]])
      }, "")
      q <- res[res$data == d & res$method == "quvera", ]
      cond_rows[[length(cond_rows) + 1L]] <- c(
        list(data = sprintf("%s (%d x %d)", d, q$n[1], q$p[1]), condition = cond),
        as.list(stats::setNames(cells, labels[shown])),
        list(`Quvera / best peer` = sprintf("%.3f", mae[["quvera"]] / best_peer)))
    }
  }
  table <- do.call(rbind, lapply(cond_rows, as.data.frame, check.names = FALSE,
                                 stringsAsFactors = FALSE))
  not_run <- if (length(never)) {
    paste0("Not run: ", paste(sprintf("%s (%s)", labels[never],
                                      failed$failed[match(never, failed$method)]),
                              collapse = "; "), ".")
  }
  c(paste(sprintf("10 %% of the observed answers hidden, %d split%s per data set;", plan$splits,
                  if (plan$splits > 1L) "s" else ""),
          "contaminated: 5 % of the training answers replaced by another allowed value.",
          "Each cell: mean held-out MAE (share of hidden answers exactly right, seconds per",
          "completion, each method in its own process); the least MAE in bold."),
    "", md_table(table), "", not_run, "",
    sprintf("Quvera's MAE over the best peer's: below 1 in %d of %d conditions, %s %.3f.",
            sum(ratios < 1), length(ratios), "geometric mean", exp(mean(log(ratios)))),
    "", accuracy_against_record(res[res$method == "quvera", ]), "",
    predictive_sets_report(res[res$method == "quvera", ]), "",
    paste("Peers: softImpute ALS, penalty path from lambda0 down 100-fold with the rank cap",
          "grown along it, penalty and cap chosen on a validation tenth of the training cells;",
          "softImpute lean, rank cap 10 and five penalties (0.3 to 0.01 of lambda0) on the same",
          "tenth, then one refit; missMDA imputePCA with its rank by generalised",
          "cross-validation (0 to 10), imputeMCA with the items as factors and the same rank;",
          "mice pmm, m = 1, maxit = 5; mdgc's Gaussian copula (defaults, fast approximations),",
          "each missing answer its predictive median, and mdgc's own imputation (the most",
          "probable answer) from the same fit; missRanger, pmm.k = 3, 100 trees. Real-valued",
          "fills are rounded to the nearest allowed value of their column."),
    "", readme_block(c(md_table(table), "", not_run)))
}

# How often Quvera's predictive sets held the hidden answers, per data set
# and condition (means over the splits), where its fit gives distributions.
predictive_sets_report <- function(q) {
  q <- q[!is.na(q$set_80), ]
  if (!nrow(q)) return("Quvera's fits gave no predictive distributions here.")
  agg <- stats::aggregate(q[, grep("^set_", names(q))], q[c("data", "condition")], mean)
  pct <- function(v) sprintf("%.1f", 100 * v)
  table <- data.frame(data = agg$data, condition = agg$condition,
                      `80 % set (its probability)` = sprintf("%s (%s)", pct(agg$set_80),
                                                             pct(agg$set_prob_80)),
                      `80 % randomised` = pct(agg$set_randomised_80),
                      `90 % set (its probability)` = sprintf("%s (%s)", pct(agg$set_90),
                                                             pct(agg$set_prob_90)),
                      `90 % randomised` = pct(agg$set_randomised_90), check.names = FALSE)
  c(paste("Quvera's predictive distributions on the hidden answers (`complete(fit, type =",
          "\"prob\")`, where the fit has them): the share in % of hidden answers inside the",
          "smallest sets of most probable candidates reaching 80 % and 90 % (the sets' mean",
          "probability in brackets, above the level since a set holds whole candidates) and",
          "inside the randomised sets, which hold their last candidate with the chance that",
          "brings them to the level exactly: calibrated distributions put about 80 and 90 % of",
          "the answers inside these. Means over the splits; the contaminated condition's",
          "hidden answers are clean, while its fit expects some careless ones."),
    "", md_table(table))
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
