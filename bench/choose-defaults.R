# Chooses the defaults of vorn() and vorn_control() by experiment on the
# bundled bfi25 data: a share of 10% of the observed answers is hidden at
# random, the rest is completed, and the hidden answers are scored by the
# mean absolute error (MAE) and the share completed exactly.
#
#   Stage A  varies one setting at a time around a reference, on one split;
#            a path scores its best MAE over the penalty values.
#   Stage B  crosses the promising solver settings and loss constants, on two
#            splits, scoring the mean best MAE and the time.
#   Stage C  runs vorn_cv() with the package defaults on the training cells
#            and scores the completions at lambda_min and lambda_1se against
#            the two baselines, on both splits.
#
# Run from the package root with Quvera and its defaults installed:
#   Rscript bench/choose-defaults.R [A] [B] [C] > bench/choose-defaults.out
# (all stages when none is named; about 5 minutes on one core).
suppressPackageStartupMessages(library(Quvera))
source(file.path("tools", "baselines.R"))
stages <- commandArgs(trailingOnly = TRUE)
if (length(stages) == 0L) stages <- c("A", "B", "C")

x <- as.matrix(bfi25)
storage.mode(x) <- "double"
observed <- which(!is.na(x))
make_split <- function(seed) {
  set.seed(seed)
  held_out <- sample(observed, round(0.1 * length(observed)))
  train <- x
  train[held_out] <- NA
  list(seed = seed, held_out = held_out, truth = x[held_out], train = train)
}
splits <- list(make_split(101), make_split(202))

cat(sprintf("bfi25: %d x %d, %d observed answers, %d held out per split\n",
            nrow(x), ncol(x), length(observed), length(splits[[1]]$held_out)))
cat(sprintf("%s; %s; BLAS %s; stages %s\n", R.version.string, Sys.info()[["machine"]],
            basename(extSoftVersion()[["BLAS"]]), paste(stages, collapse = "")))

reference <- list(loss = "pseudo_huber", loss_const = 1,
                  control = list(mu = 0.01, delta = 1.1, conv_tol = 1e-4, max_iter = 500,
                                 rank_max = NULL, progress = FALSE))
grid <- exp(seq(0, log(0.01), length.out = 15))

# One path on one split; returns its best held-out MAE and its cost.
run_path <- function(split, loss = reference$loss, loss_const = reference$loss_const,
                     control = list()) {
  control <- utils::modifyList(reference$control, control)
  if (loss == "absolute") loss_const <- NULL
  seconds <- system.time(fit <- suppressWarnings(
    vorn(split$train, lambda = grid, loss = loss, loss_const = loss_const,
         control = do.call(vorn_control, control))))[["elapsed"]]
  scores <- vapply(fit$L, held_out_scores, numeric(2), split$held_out, split$truth)
  best <- which.min(scores["mae", ])
  list(fit = fit, scores = scores,
       summary = data.frame(best_mae = scores["mae", best], exact = scores["exact", best],
                            lambda = fit$lambda[best], rank = fit$rank[best],
                            iterations = sum(fit$nb_iter),
                            not_converged = sum(!fit$converged), seconds = seconds))
}

report <- function(title, settings, rows) {
  cat("\n##", title, "\n")
  print(format(cbind(setting = settings, do.call(rbind, rows)), digits = 4),
        row.names = FALSE)
}

baseline_table <- function(split) {
  table <- matrix(1:6, 6, ncol(x))
  svd_scores <- vapply(svd_completions(split$train, table, 1:10), held_out_scores,
                       numeric(2), split$held_out, split$truth)
  out <- rbind(held_out_scores(median_completion(split$train), split$held_out, split$truth),
               t(svd_scores))
  rownames(out) <- c("column median", sprintf("rank-%d SVD, rounded", 1:10))
  out
}

if ("A" %in% stages) {
  split <- splits[[1]]
  cat("\n# Stage A: one setting at a time, split", split$seed, "\n")
  cat("\n## Baselines (held-out answers)\n")
  print(round(baseline_table(split), 4))

  ref <- run_path(split)
  cat("\n## Held-out error along the reference path",
      "(pseudo_huber, c = 1, mu = 0.01, delta = 1.1, conv_tol = 1e-4)\n")
  print(format(data.frame(lambda = ref$fit$lambda, rank = ref$fit$rank, t(ref$scores),
                          iterations = ref$fit$nb_iter), digits = 4), row.names = FALSE)

  one_at_a_time <- function(title, labels, calls) {
    report(title, labels, lapply(calls, function(args) do.call(run_path, c(list(split), args))$summary))
  }
  one_at_a_time("Loss and loss_const",
                c("absolute", sprintf("pseudo_huber c = %g", c(0.5, 1, 2)),
                  sprintf("truncated c = %g", 1:3)),
                c(list(list(loss = "absolute")),
                  lapply(c(0.5, 1, 2), function(c) list(loss_const = c)),
                  lapply(1:3, function(c) list(loss = "truncated", loss_const = c))))
  one_at_a_time("rank_max (max_iter = 200 in this table)",
                c("rank_max = 5", "rank_max = 8", "rank_max = NULL"),
                list(list(control = list(rank_max = 5, max_iter = 200)),
                     list(control = list(rank_max = 8, max_iter = 200)),
                     list(control = list(max_iter = 200))))
  one_at_a_time("mu (starting rho)", sprintf("mu = %g", c(1e-3, 1e-2, 1e-1, 1)),
                lapply(c(1e-3, 1e-2, 1e-1, 1), function(v) list(control = list(mu = v))))
  one_at_a_time("delta (growth of rho)", sprintf("delta = %g", c(1.02, 1.05, 1.1, 1.2, 1.5, 2)),
                lapply(c(1.02, 1.05, 1.1, 1.2, 1.5, 2), function(v) list(control = list(delta = v))))
  one_at_a_time("conv_tol", sprintf("conv_tol = %g", c(1e-3, 1e-4, 1e-5)),
                lapply(c(1e-3, 1e-4, 1e-5), function(v) list(control = list(conv_tol = v))))
}

if ("B" %in% stages) {
  cat("\n# Stage B: settings crossed, mean over splits", splits[[1]]$seed, "and",
      splits[[2]]$seed, "\n")
  on_both_splits <- function(args) {
    rows <- lapply(splits, function(split) do.call(run_path, c(list(split), args))$summary)
    both <- do.call(rbind, rows)
    data.frame(mean_best_mae = mean(both$best_mae), mae_split1 = both$best_mae[1],
               mae_split2 = both$best_mae[2], mean_exact = mean(both$exact),
               lambdas = paste(signif(both$lambda, 2), collapse = " / "),
               iterations = sum(both$iterations), not_converged = sum(both$not_converged),
               seconds = sum(both$seconds))
  }
  solver <- expand.grid(mu = c(0.01, 0.1), delta = c(1.2, 1.5), conv_tol = c(1e-3, 1e-4))
  report("Solver settings (pseudo_huber, c = 0.5)",
         sprintf("mu = %g, delta = %g, conv_tol = %g", solver$mu, solver$delta, solver$conv_tol),
         lapply(seq_len(nrow(solver)), function(i) {
           on_both_splits(list(loss_const = 0.5, control = as.list(solver[i, ])))
         }))
  chosen <- list(mu = 0.01, delta = 1.5, conv_tol = 1e-4)
  report(sprintf("Loss constants (mu = %g, delta = %g, conv_tol = %g)",
                 chosen$mu, chosen$delta, chosen$conv_tol),
         c("absolute", sprintf("pseudo_huber c = %g", c(0.25, 0.5, 1)),
           sprintf("truncated c = %g", c(1, 2, 3))),
         lapply(c(list(list(loss = "absolute")),
                  lapply(c(0.25, 0.5, 1), function(c) list(loss_const = c)),
                  lapply(1:3, function(c) list(loss = "truncated", loss_const = c))),
                function(args) on_both_splits(c(args, list(control = chosen)))))
}

if ("C" %in% stages) {
  cat("\n# Stage C: vorn_cv() with the package defaults", "\n")
  print(vorn_control(progress = FALSE))
  for (split in splits) {
    set.seed(split$seed)
    seconds <- system.time(cv <- vorn_cv(split$train,
                                         control = vorn_control(progress = FALSE)))[["elapsed"]]
    scores <- rbind(
      "Quvera at lambda_min" = held_out_scores(complete(cv, cv$lambda_min), split$held_out, split$truth),
      "Quvera at lambda_1se" = held_out_scores(complete(cv, cv$lambda_1se), split$held_out, split$truth),
      baseline_table(split)[c(1, 6, 7), ])
    cat(sprintf("\n## Split %d: lambda_min = %.3g (rank %d), lambda_1se = %.3g (rank %d), %.0f s\n",
                split$seed, cv$lambda_min, cv$rank[cv$lambda == cv$lambda_min],
                cv$lambda_1se, cv$rank[cv$lambda == cv$lambda_1se], seconds))
    print(round(scores, 4))
  }
}
