# The columns of the user's data, in and out. A fit models the numeric
# columns, the ordered factors and the two-level factors; every other column
# (free text, a date, an unordered factor) rides along untouched, as do the
# columns named in `exclude`, and all of them come back in place.

# Which columns are modelled. Returns
#   modelled  the positions of the modelled columns in `x`,
#   names     their names (NULL for a matrix without column names),
#   levels    per modelled column, the factor's levels, or NULL,
#   left_out  the positions of the columns left out for their kind (not
#             those the user excluded), for the message that names them.
survey_columns <- function(x, exclude = NULL) {
  excluded <- exclude_positions(exclude, x)
  if (is.matrix(x)) {
    modelled <- setdiff(seq_len(ncol(x)), excluded)
    left_out <- integer(0)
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
    levels <- lapply(unclass(x)[modelled], function(col) if (is.factor(col)) levels(col))
  }
  if (length(modelled) == 0L) {
    stop("`x` has no column to model: every column is excluded or is not numeric, an ordered factor or a two-level factor",
         call. = FALSE)
  }
  list(modelled = modelled, names = colnames(x)[modelled], levels = unname(levels),
       left_out = left_out)
}

# Numeric columns (labelled ones from SPSS or Stata included), ordered
# factors and two-level factors are answers to complete. A date is stored
# as a number but is.numeric() says no, as it should.
is_survey_item <- function(col) {
  is.null(dim(col)) && (is.numeric(col) || is.ordered(col) ||
                          (is.factor(col) && nlevels(col) == 2L))
}

# The modelled columns of `x` as a double matrix: level codes 1..K for a
# factor, NA for every missing answer, with the data's row names (unless
# automatic) and the columns' names.
column_matrix <- function(x, modelled) {
  row_names <- if (is.matrix(x)) rownames(x) else if (.row_names_info(x) > 0L) row.names(x)
  columns <- if (is.matrix(x)) lapply(modelled, function(j) x[, j]) else unclass(x)[modelled]
  mat <- matrix(NA_real_, NROW(x), length(modelled),
                dimnames = list(row_names, colnames(x)[modelled]))
  for (j in seq_along(modelled)) mat[, j] <- column_numbers(columns[[j]])
  mat
}

# One column as numbers: level codes for a factor. A cell is missing when
# is.na() says so or when it holds one of the user-defined missing values of
# a labelled SPSS column (its "na_values" and "na_range"), which is.na()
# reports only while haven is loaded.
column_numbers <- function(col) {
  v <- if (is.factor(col)) as.double(as.integer(col)) else as.double(unclass(col))
  v[is.na(col)] <- NA
  codes <- attr(col, "na_values", exact = TRUE)
  if (is.numeric(codes)) v[v %in% codes] <- NA
  range <- attr(col, "na_range", exact = TRUE)
  if (is.numeric(range) && length(range) == 2L) v[!is.na(v) & v >= range[1] & v <= range[2]] <- NA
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
  kinds <- vapply(unclass(x)[left_out], function(col) {
    if (is.factor(col)) sprintf("factor with %d unordered levels", nlevels(col)) else class(col)[1]
  }, character(1))
  sprintf("Not modelled, returned as they are: %s",
          some_labels(paste0(column_labels(x)[left_out], " (", kinds, ")"),
                      seq_along(left_out)))
}

# The user's object with the filled matrix `filled` (modelled columns, on the
# candidate scale) put back into it, at the cells in `cells` (a logical
# matrix of the modelled columns' shape, or TRUE for all of them). Columns
# that were not modelled stay as they are, and so do the class, names, row
# names and attributes of `x`.
rebuild_columns <- function(filled, x, modelled, table, cells = TRUE) {
  if (isTRUE(cells)) cells <- matrix(TRUE, nrow(filled), ncol(filled))
  if (is.matrix(x)) {
    values <- as_column_type(filled[cells], x)
    if (is.integer(x) && !is.integer(values)) storage.mode(x) <- "double"
    part <- x[, modelled, drop = FALSE]
    part[cells] <- values
    x[, modelled] <- part
    return(x)
  }
  for (j in seq_along(modelled)) {
    col <- x[[modelled[j]]]
    rows <- which(cells[, j])
    x[[modelled[j]]] <- if (is.factor(col)) {
      refill_factor(col, rows, match(filled[rows, j], sort(unique(table[, j]))))
    } else {
      refill_numbers(col, rows, filled[rows, j])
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

# Integer data stay integer when every completed value is a whole number.
as_column_type <- function(values, like) {
  if (is.integer(like) && all(values == round(values)) &&
      all(abs(values) <= .Machine$integer.max)) {
    storage.mode(values) <- "integer"
  }
  values
}
