# The candidate table: one column of allowed values per data column.

# `values` may be NULL (each column's sorted distinct observed values, a
# factor's level codes 1..K), one vector for every column, a list with one
# vector per column (matched by name when named), or a matrix used as the
# table itself. Vectors are sorted and made distinct, so that ties between
# candidates go to the smaller value. `mat` holds the modelled columns and
# `levels` their factor levels (NULL for a numeric column), `distinct` the
# sorted distinct answers of each column where already known (NULL where
# not).
candidate_table <- function(values, mat, levels = vector("list", ncol(mat)),
                            distinct = vector("list", ncol(mat))) {
  p <- ncol(mat)
  if (is.null(values)) {
    sets <- lapply(seq_len(p), function(j) {
      if (length(levels[[j]]) > 0L) {
        seq_along(levels[[j]])
      } else {
        distinct[[j]] %||% sort(unique(mat[!is.na(mat[, j]), j]))
      }
    })
  } else if (is.matrix(values)) {
    check_candidates(values, "`values`")
    if (ncol(values) != p) {
      stop(sprintf(paste("`values` as a matrix must have one column per modelled column",
                         "of `x` (%d), not %d"),
                   p, ncol(values)), call. = FALSE)
    }
    table <- values
    storage.mode(table) <- "double"
    attributes(table) <- list(dim = dim(values))
    check_level_counts(lapply(seq_len(p), function(j) unique(table[, j])), levels, mat)
    return(name_columns(table, mat))
  } else if (is.list(values)) {
    values <- match_candidate_sets(values, mat)
    for (j in seq_len(p)) check_candidates(values[[j]], sprintf("`values[[%s]]`", names(values)[j]))
    sets <- lapply(values, function(v) sort(unique(as.double(v))))
  } else {
    check_candidates(values, "`values`")
    sets <- rep(list(sort(unique(as.double(values)))), p)
  }
  check_level_counts(sets, levels, mat)
  name_columns(pad_candidates(sets), mat)
}

# A named list gives its sets by column name and must name every modelled
# column; an unnamed one gives them in column order. Returns the sets in
# column order, named for messages by the name or the position they had.
match_candidate_sets <- function(values, mat) {
  p <- ncol(mat)
  given <- names(values)
  if (is.null(given)) {
    if (length(values) != p) {
      stop(sprintf(paste("`values` as a list must have one candidate set per modelled column",
                         "of `x` (%d), not %d"),
                   p, length(values)), call. = FALSE)
    }
    return(stats::setNames(values, seq_len(p)))
  }
  wanted <- axis_labels(mat, 2)
  unknown <- unique(given[!(given %in% wanted)])
  absent <- setdiff(wanted, given)
  repeated <- unique(given[duplicated(given)])
  if (length(unknown) + length(absent) + length(repeated) > 0L) {
    problems <- c(
      if (length(unknown)) sprintf("not modelled columns of `x`: %s",
                                   some_labels(shQuote(unknown, "cmd"), seq_along(unknown))),
      if (length(absent)) sprintf("missing: %s", some_labels(absent, seq_along(absent))),
      if (length(repeated)) sprintf("given twice: %s", some_labels(repeated, seq_along(repeated))))
    stop(sprintf("`values` as a named list must name each modelled column of `x` once; %s",
                 paste(problems, collapse = "; ")), call. = FALSE)
  }
  stats::setNames(values[wanted], shQuote(wanted, "cmd"))
}

# A factor's candidates score its levels, one each: a different number of
# distinct candidates cannot be matched to the levels.
check_level_counts <- function(sets, levels, mat) {
  k <- lengths(levels)
  wrong <- which(k > 0L & lengths(lapply(sets, unique)) != k)
  if (length(wrong) > 0L) {
    stop(sprintf("`values` must give a factor column of `x` one candidate per level; %s",
                 some_labels(sprintf("%s has %d levels, not %d", axis_labels(mat, 2)[wrong],
                                     k[wrong], lengths(lapply(sets[wrong], unique))),
                             seq_along(wrong))), call. = FALSE)
  }
}

# Observed answers must be candidates of their column: an answer outside
# the set usually means `values` is not what was meant (a scale 0..4 for
# answers 1..5, or a number meant for another argument).
check_answers_in_candidates <- function(mat, table, what = "x") {
  outside <- lapply(seq_len(ncol(mat)), function(j) {
    v <- mat[!is.na(mat[, j]), j]
    sort(unique(v[!(v %in% table[, j])]))
  })
  bad <- which(lengths(outside) > 0L)
  if (length(bad) == 0L) return(invisible())
  shown <- vapply(outside[bad], function(v) {
    some_labels(format(v, digits = double_digits, trim = TRUE), seq_along(v))
  }, character(1))
  stop(sprintf("`%s` has observed answers that are not candidates in `values`: %s", what,
               some_labels(sprintf("%s (%s)", axis_labels(mat, 2)[bad], shown),
                           seq_along(bad))), call. = FALSE)
}

# A new row's answers are data, used whether or not the fit's data held
# them (see model_frame()). One beyond the range of its item's candidates
# (7 on an item whose candidates run from 1 to 6) may still be a code for a
# missing answer or an answer on another scale, or the fit's data may not
# have reached the end of the scale: the user hears of it, and it is kept
# and used all the same. `labels` names the items as the user knows them.
warn_answers_beyond_candidates <- function(mat, table, labels) {
  found <- character(0)
  for (j in seq_len(ncol(mat))) {
    v <- mat[!is.na(mat[, j]), j]
    ends <- range(table[, j])
    beyond <- sort(unique(v[v < ends[1] | v > ends[2]]))
    if (length(beyond) > 0L) {
      found <- c(found, sprintf("item %s: answer%s %s (candidates %s to %s)", labels[j],
                                if (length(beyond) > 1L) "s" else "",
                                some_labels(number_labels(beyond), seq_along(beyond)),
                                number_labels(ends[1]), number_labels(ends[2])))
    }
  }
  if (length(found) == 0L) return(invisible())
  warning(sprintf(paste0("`newdata` has answers outside the range of their item's candidates, ",
                         "kept and used as they are: %s. If the fitted data lacked such ",
                         "answers, give the items' full scales in `values` when fitting; if ",
                         "they mark missing answers, set them to NA"),
                  some_labels(found, seq_along(found), sep = "; ")), call. = FALSE)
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
  # No item at all (every modelled column continuous): one empty row.
  if (length(sets) == 0L) return(matrix(numeric(0), 1L, 0L))
  m <- max(lengths(sets))
  vapply(sets, function(v) c(v, rep(v[length(v)], m - length(v))), numeric(m))
}

name_columns <- function(table, mat) {
  if (!is.matrix(table)) table <- matrix(table, ncol = ncol(mat))
  colnames(table) <- colnames(mat)
  table
}

# Nearest candidate of each column to the numbers in `target` (a matrix of
# the data's shape), ties to the lower row, as the solver chooses. Continuous
# columns keep their numbers.
nearest_candidates <- function(target, table, continuous = rep(FALSE, ncol(target))) {
  out <- target
  for (j in which(!continuous)) {
    # A column of answers and medians holds few distinct numbers: each is
    # matched to its candidate once.
    numbers <- unique(target[, j])
    distance <- abs(outer(numbers, table[, j], "-"))
    out[, j] <- table[max.col(-distance, ties.method = "first"), j][match(target[, j], numbers)]
  }
  out
}

# Typical gap between neighbouring candidates: the unit of the robust
# losses' constant (1 on a rating scale).
candidate_spacing <- function(table) {
  gaps <- unlist(lapply(seq_len(ncol(table)), function(j) diff(sort(unique(table[, j])))))
  if (length(gaps) == 0L) 1 else stats::median(gaps)
}
