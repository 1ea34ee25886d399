# The candidate table: one column of allowed values per data column.

# `values` may be NULL (each column's sorted distinct observed values), one
# vector for every column, a list with one vector per column, or a matrix used
# as the table itself. Vectors are sorted and made distinct, so that ties
# between candidates go to the smaller value.
candidate_table <- function(values, mat) {
  p <- ncol(mat)
  if (is.null(values)) {
    sets <- lapply(seq_len(p), function(j) sort(unique(mat[!is.na(mat[, j]), j])))
  } else if (is.matrix(values)) {
    check_candidates(values, "`values`")
    if (ncol(values) != p) {
      stop(sprintf("`values` as a matrix must have one column per column of `x` (%d), not %d",
                   p, ncol(values)), call. = FALSE)
    }
    table <- values
    storage.mode(table) <- "double"
    attributes(table) <- list(dim = dim(values))
    return(name_columns(table, mat))
  } else if (is.list(values)) {
    if (length(values) != p) {
      stop(sprintf("`values` as a list must have one candidate set per column of `x` (%d), not %d",
                   p, length(values)), call. = FALSE)
    }
    for (j in seq_len(p)) check_candidates(values[[j]], sprintf("`values[[%d]]`", j))
    sets <- lapply(values, function(v) sort(unique(as.double(v))))
  } else {
    check_candidates(values, "`values`")
    sets <- rep(list(sort(unique(as.double(values)))), p)
  }
  name_columns(pad_candidates(sets), mat)
}

check_candidates <- function(v, name) {
  if (!is.numeric(v) || length(v) == 0L || anyNA(v) || any(!is.finite(v))) {
    stop(sprintf("%s must be a non-empty set of finite numbers", name), call. = FALSE)
  }
}

# Sets of unequal length become one rectangular table by repeating each
# set's last (largest) value. The padding cannot change a fit: a copy has
# exactly the criterion of the original, which stands in an earlier row, and
# a later row replaces the best candidate only with a strictly smaller
# criterion (ties go to the lower row); were it ever taken, it would write
# the same value.
pad_candidates <- function(sets) {
  m <- max(lengths(sets))
  vapply(sets, function(v) c(v, rep(v[length(v)], m - length(v))), numeric(m))
}

name_columns <- function(table, mat) {
  table <- matrix(table, ncol = ncol(mat))
  colnames(table) <- colnames(mat)
  table
}

# Nearest candidate of each column to the numbers in `target` (a matrix of
# the data's shape), ties to the lower row, as the solver chooses.
nearest_candidates <- function(target, table) {
  out <- target
  for (j in seq_len(ncol(target))) {
    distance <- abs(outer(target[, j], table[, j], "-"))
    out[, j] <- table[max.col(-distance, ties.method = "first"), j]
  }
  out
}

# Typical gap between neighbouring candidates: the unit of the robust
# losses' constant (1 on a rating scale).
candidate_spacing <- function(table) {
  gaps <- unlist(lapply(seq_len(ncol(table)), function(j) diff(sort(unique(table[, j])))))
  if (length(gaps) == 0L) 1 else stats::median(gaps)
}
