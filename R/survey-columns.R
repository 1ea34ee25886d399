# Survey data in and out. A fit models the numeric columns, the ordered
# factors and the two-level factors of the data; every other column (an id,
# a free-text answer, a date) rides along untouched and comes back in place.
# split_survey_columns() turns the data into the double matrix the solver
# sees; rebuild_survey_columns() turns a filled matrix back into the user's
# object.

# The data as the solver sees it. Returns
#   mat       a double matrix of the modelled columns, NA for the cells to
#             complete, with the data's row names (unless automatic) and the
#             modelled columns' names; a factor column holds its level codes
#             until score_levels() puts them on the candidate scale,
#   levels    per modelled column, the factor's levels, or NULL,
#   modelled  the positions of the modelled columns in `x`,
#   left_out  the positions of the columns left out for their kind (not
#             those the user excluded), for the message that names them.
# `x` has passed the checks of check_x(); `exclude` is as the user gave it.
split_survey_columns <- function(x, exclude = NULL) {
  excluded <- exclude_positions(exclude, x)
  if (is.matrix(x)) {
    modelled <- setdiff(seq_len(ncol(x)), excluded)
    left_out <- integer(0)
    mat <- x[, modelled, drop = FALSE]
    storage.mode(mat) <- "double"
    attributes(mat) <- list(dim = dim(mat), dimnames = dimnames(mat))
    levels <- vector("list", length(modelled))
  } else {
    stacked <- which(vapply(x, function(col) !is.null(dim(col)), logical(1)))
    if (length(stacked) > 0L) {
      stop(sprintf("`x` must hold one value per row in each column; %s several: %s",
                   if (length(stacked) > 1L) "these hold" else "this holds",
                   some_labels(column_labels(x), stacked)), call. = FALSE)
    }
    is_item <- vapply(x, is_survey_item, logical(1))
    modelled <- setdiff(which(is_item), excluded)
    left_out <- setdiff(which(!is_item), excluded)
    levels <- lapply(x[modelled], function(col) if (is.factor(col)) levels(col))
    # Automatic row names (1, 2, ...) are not carried as dimnames.
    row_names <- if (.row_names_info(x) > 0L) row.names(x) else NULL
    mat <- matrix(NA_real_, nrow(x), length(modelled),
                  dimnames = list(row_names, names(x)[modelled]))
    for (j in seq_along(modelled)) mat[, j] <- column_numbers(x[[modelled[j]]])
  }
  if (length(modelled) == 0L) {
    stop("`x` has no column to model: every column is excluded or is not numeric, an ordered factor or a two-level factor",
         call. = FALSE)
  }
  list(mat = mat, levels = unname(levels), modelled = modelled, left_out = left_out)
}

# Numeric columns (labelled ones from SPSS or Stata included), ordered
# factors and two-level factors are answers to complete. A date is stored
# as a number but is.numeric() says no, as it should.
is_survey_item <- function(col) {
  is.null(dim(col)) && (is.numeric(col) || is.ordered(col) ||
                          (is.factor(col) && nlevels(col) == 2L))
}

# One column as numbers: level codes for a factor. Cells that is.na() calls
# missing are NA, so that the user-defined missing values of a labelled SPSS
# column are completed like any other.
column_numbers <- function(col) {
  v <- if (is.factor(col)) as.double(as.integer(col)) else as.double(unclass(col))
  v[is.na(col)] <- NA
  v
}

column_labels <- function(x) {
  labels <- if (is.null(colnames(x))) rep("", ncol(x)) else colnames(x)
  ifelse(is.na(labels) | labels == "", as.character(seq_len(ncol(x))), labels)
}

# Positions of the columns the user left out by name or by position.
exclude_positions <- function(exclude, x) {
  if (is.null(exclude) || length(exclude) == 0L && (is.character(exclude) || is.numeric(exclude))) {
    return(integer(0))
  }
  p <- ncol(x)
  if (is.character(exclude) && !anyNA(exclude)) {
    unknown <- setdiff(exclude, colnames(x))
    if (length(unknown) > 0L) {
      stop(sprintf("`exclude` names columns that are not in `x`: %s",
                   some_labels(unknown, seq_along(unknown))), call. = FALSE)
    }
    return(which(colnames(x) %in% exclude))
  }
  if (is.numeric(exclude) && is.null(dim(exclude)) && !is.object(exclude)) {
    bad <- is.na(exclude) | !is.finite(exclude) | exclude != round(exclude) |
      exclude < 1 | exclude > p
    if (!any(bad)) return(sort(unique(as.integer(exclude))))
    stop(sprintf("`exclude` must hold column positions from 1 to %d; not: %s", p,
                 some_labels(format(exclude[bad], trim = TRUE), seq_len(sum(bad)))), call. = FALSE)
  }
  stop(sprintf("`exclude` must be NULL, column names or column positions of `x`, not %s",
               describe(exclude)), call. = FALSE)
}

# Kinds of the columns left out, for the message that names them.
left_out_note <- function(x, left_out) {
  if (length(left_out) == 0L) return(NULL)
  kinds <- vapply(x[left_out], function(col) {
    if (is.factor(col)) sprintf("factor with %d unordered levels", nlevels(col)) else class(col)[1]
  }, character(1))
  sprintf("Not modelled, returned as they are: %s",
          some_labels(paste0(column_labels(x)[left_out], " (", kinds, ")"),
                      seq_along(left_out)))
}

# Factor columns hold level codes 1..K; level k takes the k-th smallest
# candidate of its column, so that candidates given in `values` score the
# levels (1..K when the candidates came from the levels).
score_levels <- function(mat, table, levels) {
  for (j in which(lengths(levels) > 0L)) {
    mat[, j] <- sort(unique(table[, j]))[mat[, j]]
  }
  mat
}

# The user's object with the filled matrix `filled` (modelled columns, on the
# candidate scale) put back into it. With `only_missing`, cells observed in
# the data keep their values; otherwise every cell of a modelled column
# takes its filled value. Columns that were not modelled stay as they are,
# and so do the class, names, row names and attributes of `x`.
rebuild_survey_columns <- function(filled, x, modelled, table, only_missing) {
  if (is.matrix(x)) {
    cells <- if (only_missing) is.na(x[, modelled, drop = FALSE]) else TRUE
    values <- as_column_type(filled[cells], x)
    if (is.integer(x) && !is.integer(values)) storage.mode(x) <- "double"
    part <- x[, modelled, drop = FALSE]
    part[cells] <- values
    x[, modelled] <- part
    return(x)
  }
  for (j in seq_along(modelled)) {
    col <- x[[modelled[j]]]
    cells <- if (only_missing) which(is.na(col)) else seq_along(col)
    x[[modelled[j]]] <- if (is.factor(col)) {
      refill_factor(col, cells, match(filled[cells, j], sort(unique(table[, j]))))
    } else {
      refill_numbers(col, cells, filled[cells, j])
    }
  }
  x
}

refill_factor <- function(col, cells, codes) {
  out <- as.integer(col)
  out[cells] <- codes
  attributes(out) <- attributes(col)
  out
}

# Plain, integer and labelled numeric columns keep their attributes;
# integer stays integer when every filled value is whole.
refill_numbers <- function(col, cells, values) {
  attrs <- attributes(col)
  out <- as.vector(unclass(col))
  values <- as_column_type(values, out)
  if (is.integer(out) && !is.integer(values)) {
    out <- as.double(out)
    # A labelled column names its storage type in its class, and its labels
    # must be of the same type as its values.
    attrs$class[attrs$class == "integer"] <- "double"
    if (is.integer(attrs$labels)) storage.mode(attrs$labels) <- "double"
  }
  out[cells] <- values
  attributes(out) <- attrs
  out
}
