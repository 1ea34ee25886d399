# How the fit's settings act on bfi25 and the simulated 4000 x 135
# questionnaire, with 10 % of the observed answers held out:
#   A. warm starts against cold starts along the default path (iterations);
#   B. the held-out error at the best penalty of the path, and where the rank
#      stands, for mu and delta across their useful range (the estimate should
#      not depend on them), conv_tol, centring and the loss constant;
#   C. scaling on questionnaires with items on mixed scales.
# Run from the package root with the package installed:
#   R_LIBS=/tmp/lib-bench Rscript bench/settings.R [--skip-sim]
suppressPackageStartupMessages(library(Quvera))
source("bench/datasets.R")
source("bench/machine.R")

args <- commandArgs(TRUE)
out <- file("bench/settings.out", "w")
say <- function(...) {
  text <- sprintf(...)
  cat(text, "\n", sep = "")
  cat(text, "\n", sep = "", file = out)
}
for (line in machine_lines()) say("%s", line)

held_out <- function(x, seed) holdout_split(x, seed = seed)

# Best held-out MAE along the path, the penalty and rank there, and the
# iterations and seconds of the whole path.
path_score <- function(split, control, loss_const = NULL) {
  started <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(vorn(split$train, loss_const = loss_const, control = control))
  seconds <- proc.time()[["elapsed"]] - started
  mae <- vapply(seq_along(fit$lambda), function(i) {
    filled <- fitted(fit, lambda = fit$lambda[i])
    mean(abs(filled[split$hidden] - split$truth))
  }, numeric(1))
  best <- which.min(mae)
  list(mae = mae[best], lambda = fit$lambda[best], rank = fit$rank[best],
       iterations = sum(fit$nb_iter), seconds = seconds, ranks = fit$rank,
       converged = all(fit$converged))
}

quiet <- function(...) vorn_control(progress = FALSE, cores = 1L, ...)

data_sets <- list(bfi25 = data_bfi25())
if (!("--skip-sim" %in% args)) data_sets$sim4000x135 <- data_simulated()

say("\n## A. Warm against cold starts along the default path (20 values)")
say("| data | warm: iterations | cold: iterations | cold / warm | warm: s | cold: s |")
say("|---|---|---|---|---|---|")
for (name in names(data_sets)) {
  split <- held_out(data_sets[[name]], seed = 101)
  control <- quiet()
  started <- proc.time()[["elapsed"]]
  warm <- suppressWarnings(vorn(split$train, control = control))
  warm_s <- proc.time()[["elapsed"]] - started
  started <- proc.time()[["elapsed"]]
  cold_iterations <- sum(vapply(warm$lambda, function(l) {
    suppressWarnings(vorn(split$train, lambda = l, control = control))$nb_iter
  }, integer(1)))
  cold_s <- proc.time()[["elapsed"]] - started
  say("| %s | %d | %d | %.2f | %.1f | %.1f |", name, sum(warm$nb_iter), cold_iterations,
      cold_iterations / sum(warm$nb_iter), warm_s, cold_s)
  say("  ranks along the warm path: %s", paste(warm$rank, collapse = " "))
}

say("\n## B. One setting at a time on bfi25 (best held-out MAE along the default path)")
say("Reference: mu 0.01, delta 1.5, conv_tol 1e-3, centred, pseudo-Huber 0.5. Splits 101, 202.")
say("| setting | MAE split 101 | MAE split 202 | mean | vs reference | rank at best | iterations | s |")
say("|---|---|---|---|---|---|---|---|")
bfi <- data_sets$bfi25
splits <- list(held_out(bfi, 101), held_out(bfi, 202))
cases <- list(
  "reference" = list(),
  "mu 0.001" = list(mu = 0.001), "mu 0.1" = list(mu = 0.1),
  "delta 1.1" = list(delta = 1.1), "delta 2" = list(delta = 2),
  "conv_tol 1e-4" = list(conv_tol = 1e-4), "conv_tol 1e-2" = list(conv_tol = 1e-2),
  "not centred" = list(center = FALSE), "scaled" = list(scale = TRUE))
reference <- NULL
for (case in names(cases)) {
  scores <- lapply(splits, function(s) path_score(s, do.call(quiet, cases[[case]])))
  mean_mae <- mean(vapply(scores, `[[`, 0, "mae"))
  if (is.null(reference)) reference <- mean_mae
  say("| %s | %.4f | %.4f | %.4f | %+.1f%% | %d | %d | %.1f |", case, scores[[1]]$mae,
      scores[[2]]$mae, mean_mae, 100 * (mean_mae / reference - 1), scores[[1]]$rank,
      scores[[1]]$iterations, scores[[1]]$seconds)
}
for (const in c(0.25, 1)) {
  scores <- lapply(splits, function(s) path_score(s, quiet(), loss_const = const))
  mean_mae <- mean(vapply(scores, `[[`, 0, "mae"))
  say("| loss_const %.2f | %.4f | %.4f | %.4f | %+.1f%% | %d | %d | %.1f |", const,
      scores[[1]]$mae, scores[[2]]$mae, mean_mae, 100 * (mean_mae / reference - 1),
      scores[[1]]$rank, scores[[1]]$iterations, scores[[1]]$seconds)
}

say("\n## C. Items on mixed scales: bfi25 with half its items stretched to 0..10")
# Items 1, 3, 5, ... keep 1..6; the others become 0, 2, 4, ..., 10.
mixed <- bfi
stretched <- seq(2, ncol(mixed), by = 2)
mixed[, stretched] <- (mixed[, stretched] - 1) * 2
split <- held_out(mixed, 101)
for (scale in c(FALSE, TRUE)) {
  s <- path_score(split, quiet(scale = scale))
  # Error in each item's own steps, so both halves count alike.
  say("scale = %s: best held-out MAE %.4f (in the data's units), rank %d", scale, s$mae, s$rank)
}
close(out)
