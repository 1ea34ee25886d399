# Chooses the defaults of vorn() and vorn_control() by experiment on the
# bundled bfi25 data: 10% of the observed answers are hidden at random, the
# rest is completed, and the hidden answers are scored by the mean absolute
# error (MAE) and the share completed exactly. Each setting is varied on its
# own around a reference; the score of a path is its best MAE over the
# penalty values (the penalty itself is chosen by cross-validation in the
# last step, on the training cells only).
#
# Run from the package root with Quvera installed:
#   Rscript bench/choose-defaults.R > bench/choose-defaults.out
# It takes a few minutes on one core.
suppressPackageStartupMessages(library(Quvera))

x <- as.matrix(bfi25)
storage.mode(x) <- "double"
set.seed(20240601)
observed <- which(!is.na(x))
held_out <- sample(observed, round(0.1 * length(observed)))
train <- x
train[held_out] <- NA
truth <- x[held_out]

score <- function(L) c(mae = mean(abs(L[held_out] - truth)), exact = mean(L[held_out] == truth))

cat(sprintf("bfi25: %d x %d, %d observed answers, %d held out\n",
            nrow(x), ncol(x), length(observed), length(held_out)))
cat(sprintf("%s; %s; BLAS %s\n", R.version.string, Sys.info()[["machine"]],
            basename(extSoftVersion()[["BLAS"]])))

## Baselines ---------------------------------------------------------------
# Each column's median, and a rank-k SVD of the column-mean-filled matrix
# rounded to the nearest answer 1..6 (k = 1..10; the best k is chosen on the
# held-out cells, which favours this baseline).
median_fill <- train
for (j in seq_len(ncol(x))) {
  median_fill[is.na(train[, j]), j] <- median(train[, j], na.rm = TRUE)
}
mean_fill <- train
for (j in seq_len(ncol(x))) mean_fill[is.na(train[, j]), j] <- mean(train[, j], na.rm = TRUE)
s <- svd(mean_fill)
svd_scores <- t(vapply(1:10, function(k) {
  A <- s$u[, 1:k, drop = FALSE] %*% (s$d[1:k] * t(s$v[, 1:k, drop = FALSE]))
  score(pmin(pmax(round(A), 1), 6))
}, numeric(2)))
baselines <- rbind(median = score(median_fill), svd_scores)
rownames(baselines) <- c("column median", sprintf("rank-%d SVD", 1:10))
cat("\n## Baselines (held-out cells)\n")
print(round(baselines, 4))

## One path per setting ----------------------------------------------------
reference <- list(loss = "pseudo_huber", loss_const = 1,
                  control = list(mu = 0.01, delta = 1.1, conv_tol = 1e-4,
                                 max_iter = 500, rank_max = NULL, progress = FALSE))
grid <- exp(seq(0, log(0.01), length.out = 25))

run_path <- function(label, loss = reference$loss, loss_const = reference$loss_const,
                     control = list(), lambda = grid) {
  control <- utils::modifyList(reference$control, control)
  if (loss == "absolute") loss_const <- NULL
  seconds <- system.time(fit <- suppressWarnings(
    vorn(train, lambda = lambda, loss = loss, loss_const = loss_const,
         control = do.call(vorn_control, control))))[["elapsed"]]
  scores <- vapply(fit$L, score, numeric(2))
  best <- which.min(scores["mae", ])
  data.frame(setting = label, best_mae = scores["mae", best], exact = scores["exact", best],
             lambda = fit$lambda[best], rank = fit$rank[best],
             iterations = sum(fit$nb_iter), not_converged = sum(!fit$converged),
             seconds = seconds, row.names = NULL)
}

report <- function(title, rows) {
  cat("\n##", title, "\n")
  print(format(do.call(rbind, rows), digits = 4), row.names = FALSE)
}

# The curve along the reference path, to place the default grid.
curve_fit <- vorn(train, lambda = grid, loss = reference$loss,
                  loss_const = reference$loss_const,
                  control = do.call(vorn_control, reference$control))
curve <- data.frame(lambda = curve_fit$lambda, rank = curve_fit$rank,
                    t(vapply(curve_fit$L, score, numeric(2))),
                    iterations = curve_fit$nb_iter)
cat("\n## Held-out error along the reference path\n")
print(format(curve, digits = 4), row.names = FALSE)

report("Loss and loss_const", list(
  run_path("absolute", loss = "absolute"),
  run_path("pseudo_huber c = 0.5", loss_const = 0.5),
  run_path("pseudo_huber c = 1", loss_const = 1),
  run_path("pseudo_huber c = 2", loss_const = 2),
  run_path("truncated c = 1", loss = "truncated", loss_const = 1),
  run_path("truncated c = 2", loss = "truncated", loss_const = 2),
  run_path("truncated c = 3", loss = "truncated", loss_const = 3)))

report("rank_max", lapply(list(3, 5, 6, 8, 12, NULL), function(r) {
  run_path(sprintf("rank_max = %s", if (is.null(r)) "NULL" else r),
           control = list(rank_max = r))
}))

report("mu (starting rho)", lapply(c(1e-3, 1e-2, 1e-1, 1), function(v) {
  run_path(sprintf("mu = %g", v), control = list(mu = v))
}))

report("delta (growth of rho)", lapply(c(1.02, 1.05, 1.1, 1.2, 1.5), function(v) {
  run_path(sprintf("delta = %g", v), control = list(delta = v))
}))

report("conv_tol", lapply(c(1e-3, 1e-4, 1e-5), function(v) {
  run_path(sprintf("conv_tol = %g", v), control = list(conv_tol = v))
}))
