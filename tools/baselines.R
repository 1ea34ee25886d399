# Two simple completions that Quvera's held-out error is compared with, used
# by tools/demo.R. `train` is a double matrix
# with NA for the cells to complete; `table` the candidate table.

# Each missing cell takes its column's median.
median_completion <- function(train) {
  for (j in seq_len(ncol(train))) {
    missing <- is.na(train[, j])
    train[missing, j] <- stats::median(train[!missing, j])
  }
  train
}

# Rank-k SVD of the column-mean-filled matrix, each cell rounded to the
# nearest candidate of its column; one completion per k in `ranks`.
svd_completions <- function(train, table, ranks) {
  filled <- train
  for (j in seq_len(ncol(train))) {
    missing <- is.na(train[, j])
    filled[missing, j] <- mean(train[!missing, j])
  }
  s <- svd(filled, nu = max(ranks), nv = max(ranks))
  lapply(ranks, function(k) {
    A <- s$u[, seq_len(k), drop = FALSE] %*% (s$d[seq_len(k)] * t(s$v[, seq_len(k), drop = FALSE]))
    for (j in seq_len(ncol(A))) {
      nearest <- max.col(-abs(outer(A[, j], table[, j], "-")), ties.method = "first")
      A[, j] <- table[nearest, j]
    }
    A
  })
}

# Mean absolute error and share of exact values on the held-out cells.
held_out_scores <- function(completed, held_out, truth) {
  c(mae = mean(abs(completed[held_out] - truth)),
    exact = mean(completed[held_out] == truth))
}
