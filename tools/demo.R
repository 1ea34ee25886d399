# Completes the bundled bfi25 data with 10% of its observed answers held
# out, prints the held-out error beside two simple baselines, and draws the
# cross-validation curve into a PNG file (first argument).
suppressPackageStartupMessages(library(Quvera))
source(file.path("tools", "baselines.R"))
png_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(png_file)) png_file <- "quvera-cv.png"

x <- as.matrix(bfi25)
storage.mode(x) <- "double"
set.seed(2024)
observed <- which(!is.na(x))
held_out <- sample(observed, round(0.1 * length(observed)))
truth <- x[held_out]
train <- x
train[held_out] <- NA
cat(sprintf("bfi25: %d respondents x %d items; %d of %d observed answers held out\n",
            nrow(x), ncol(x), length(held_out), length(observed)))

# Quvera with its defaults; the penalty is chosen by 5-fold cross-validation
# on the training cells only.
seconds <- system.time(cv <- vorn_cv(train, nfolds = 5,
                                     control = vorn_control(progress = FALSE)))[["elapsed"]]
cat(sprintf("vorn_cv(): %d penalty values x (5 folds + refit) in %.0f s\n\n",
            length(cv$lambda), seconds))

ranks <- 1:8
svd_fits <- svd_completions(train, cv$values, ranks)
svd_scores <- vapply(svd_fits, held_out_scores, numeric(2), held_out, truth)
best_k <- which.min(svd_scores["mae", ])
rows <- list(
  c(held_out_scores(complete(cv, cv$lambda_min), held_out, truth)),
  c(held_out_scores(complete(cv, cv$lambda_1se), held_out, truth)),
  held_out_scores(median_completion(train), held_out, truth),
  svd_scores[, 5],
  svd_scores[, best_k])
table <- data.frame(
  method = c(sprintf("Quvera, lambda_min = %.3g (rank %d)", cv$lambda_min,
                     cv$rank[cv$lambda == cv$lambda_min]),
             sprintf("Quvera, lambda_1se = %.3g (rank %d)", cv$lambda_1se,
                     cv$rank[cv$lambda == cv$lambda_1se]),
             "column median",
             "rank-5 SVD, rounded",
             sprintf("rank-%d SVD, rounded (best k on held-out cells)", best_k)),
  mae = vapply(rows, `[[`, numeric(1), "mae"),
  exact = vapply(rows, `[[`, numeric(1), "exact"))
cat("Held-out answers:\n")
print(format(table, digits = 3), row.names = FALSE, right = FALSE)

grDevices::png(png_file, width = 640, height = 420, res = 96)
plot(cv)
invisible(grDevices::dev.off())
cat(sprintf("\nCross-validation curve written to %s\n", png_file))
