# The columns of the user's data, in and out. A fit models rating-scale
# items (ordered and two-level factors, numeric columns with few distinct
# answers) and, as continuous columns, numeric columns with many distinct
# values (an age, a test score); a numeric column of distinct whole numbers
# identifies the rows and rides along untouched, as does every other column
# (free text, a date, an unordered factor) and those named in `exclude`.
# All of them come back in place.

# Numeric columns with at most this many distinct answers are rating-scale
# items (0 to 10 is the widest common scale).
max_scale_points <- 11L

# Which columns are modelled, and how. Returns
#   modelled    the positions of the modelled columns in `x`,
#   levels      per modelled column, the factor's levels, or NULL,
#   continuous  per modelled column, whether it is continuous,
#   left_out    the positions of the columns left out for their kind (not
#               those the user excluded), for the message that names them,
#   ids         the positions among them of numeric columns left out as
#               row identifiers.
# `continuous` is the user's choice (NULL: by the columns' values) and
# `candidates_given` the names of columns whose candidates `values` gives,
# or TRUE when it gives every column's.
survey_columns <- function(x, exclude = NULL, continuous = NULL, candidates_given = NULL) {
  excluded <- exclude_positions(exclude, x)
  chosen <- if (!is.null(continuous)) column_positions(continuous, x, "continuous")
  if (is.matrix(x)) {
    is_item <- rep(TRUE, ncol(x))
    levels <- vector("list", ncol(x))
  } else {
    stacked <- which(vapply(x, function(col) !is.null(dim(col)), logical(1)))
    if (length(stacked) > 0L) {
      stop(sprintf("`x` must hold one value per row in each column; %s several: %s",
                   if (length(stacked) > 1L) "these hold" else "this holds",
                   some_labels(column_labels(x), stacked)), call. = FALSE)
    }
    is_item <- vapply(x, is_survey_item, logical(1))
    levels <- lapply(unclass(x), function(col) if (is.factor(col)) levels(col))
  }
  kind <- ifelse(is_item, "item", "other")
  numeric_cols <- which(is_item & lengths(levels) == 0L)
  if (!is.null(chosen)) {
    wrong <- setdiff(chosen, numeric_cols)
    if (length(wrong) > 0L) {
      stop(sprintf("`continuous` must name numeric columns of `x`; not numeric: %s",
                   some_labels(column_labels(x)[wrong], seq_along(wrong))), call. = FALSE)
    }
    kind[chosen] <- "continuous"
  } else {
    given <- if (isTRUE(candidates_given)) seq_len(ncol(x)) else
      which(colnames(x) %in% candidates_given)
    # A matrix is summarised once, a data frame column by column.
    sets <- if (is.matrix(x)) column_summary(x)$distinct
    for (j in setdiff(numeric_cols, given)) {
      kind[j] <- if (is.matrix(x)) {
        numeric_kind(x[, j], sets[[j]])
      } else {
        v <- column_numbers(x[[j]])
        numeric_kind(v, column_summary(v)$distinct[[1]])
      }
    }
  }
  ids <- setdiff(which(kind == "id"), excluded)
  modelled <- setdiff(which(kind %in% c("item", "continuous")), excluded)
  if (length(modelled) == 0L) {
    stop(paste("`x` has no column to model: every column is excluded, identifies the rows",
               "or is not numeric, an ordered factor or a two-level factor"),
         call. = FALSE)
  }
  list(modelled = modelled, levels = unname(levels[modelled]),
       continuous = unname(kind[modelled] == "continuous"),
       left_out = setdiff(which(kind %in% c("other", "id")), excluded), ids = ids)
}

# A numeric column's kind from its observed values: few distinct answers
# make an item; distinct whole numbers, one per row, identify the rows (a
# respondent number); many distinct values make a continuous column.
# `distinct`: the sorted distinct observed values of `v`, or NULL when there
# are too many to collect (see column_summary()); `v` is read only then.
numeric_kind <- function(v, distinct) {
  if (!is.null(distinct) && length(distinct) <= max_scale_points) return("item")
  v <- v[!is.na(v)]
  distinct <- length(unique(v))
  if (distinct <= max_scale_points) return("item")
  if (distinct == length(v) && all(v == round(v))) return("id")
  "continuous"
}

# Positions of the columns named (or numbered) in `which`, an argument
# called `name`.
column_positions <- function(which, x, name) {
  if (length(which) == 0L && (is.character(which) || is.numeric(which))) return(integer(0))
  if (is.character(which) && !anyNA(which)) {
    unknown <- setdiff(which, colnames(x))
    if (length(unknown) > 0L) {
      stop(sprintf("`%s` names columns that are not in `x`: %s", name,
                   some_labels(unknown, seq_along(unknown))), call. = FALSE)
    }
    return(which(colnames(x) %in% which))
  }
  if (is.numeric(which) && is.null(dim(which)) && !is.object(which)) {
    bad <- is.na(which) | !is.finite(which) | which != round(which) |
      which < 1 | which > ncol(x)
    if (!any(bad)) return(sort(unique(as.integer(which))))
    stop(sprintf("`%s` must hold column positions from 1 to %d; not: %s", name, ncol(x),
                 some_labels(format(which[bad], trim = TRUE), seq_len(sum(bad)))), call. = FALSE)
  }
  stop(sprintf("`%s` must be NULL, column names or column positions of `x`, not %s",
               name, describe(which)), call. = FALSE)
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
# A matrix's NaN cells stay NaN here (read_columns() makes them NA).
column_matrix <- function(x, modelled) {
  if (is.matrix(x)) {
    # Every column modelled: one plain copy instead of a column-wise subset.
    mat <- if (identical(modelled, seq_len(ncol(x)))) x else x[, modelled, drop = FALSE]
    storage.mode(mat) <- "double"
    attributes(mat) <- list(dim = dim(mat), dimnames = list(rownames(x), colnames(x)[modelled]))
    return(mat)
  }
  row_names <- if (.row_names_info(x) > 0L) row.names(x)
  columns <- unclass(x)[modelled]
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
  if (is.null(exclude)) return(integer(0))
  column_positions(exclude, x, "exclude")
}

# How the columns were taken, when any is not a rating-scale item: the
# continuous columns, and the columns left out with their kinds.
columns_note <- function(x, columns) {
  continuous <- columns$modelled[columns$continuous]
  left_out <- columns$left_out
  if (length(continuous) + length(left_out) == 0L) return(NULL)
  kinds <- vapply(left_out, function(j) {
    col <- if (is.matrix(x)) x[, j] else x[[j]]
    if (j %in% columns$ids) return("identifies the rows")
    if (is.factor(col)) sprintf("factor with %d unordered levels", nlevels(col)) else class(col)[1]
  }, character(1))
  items <- columns$modelled[!columns$continuous]
  paste0(
    sprintf("Modelled as items: %s", if (length(items) == 0L) "none" else
      some_labels(column_labels(x)[items], seq_along(items))),
    if (length(continuous) > 0L) {
      sprintf("; as continuous columns: %s",
              some_labels(column_labels(x)[continuous], seq_along(continuous)))
    },
    if (length(left_out) > 0L) {
      sprintf("; not modelled, returned as they are: %s",
              some_labels(paste0(column_labels(x)[left_out], " (", kinds, ")"),
                          seq_along(left_out)))
    },
    "; use `continuous` and `exclude` to choose otherwise")
}

# The user's object with the filled matrix `filled` (modelled columns, on the
# candidate scale) put back into it, at the cells in `cells`: a logical
# matrix of the modelled columns' shape, TRUE for all of them, or NULL for
# the cells missing in `x` as model_frame() reads them. `filled` may also be
# a function(j, rows) giving column j's filled values at `rows`, so that a
# fit held as factors never forms the whole matrix. Columns that were not
# modelled stay as they are, and so do the class, names, row names and
# attributes of `x`. A continuous column stored as whole numbers (an age in
# years) takes its filled values rounded. Column by column, so that a large
# matrix is copied once, not once per step.
rebuild_columns <- function(filled, x, modelled, table, cells = TRUE,
                            continuous = rep(FALSE, length(modelled))) {
  whole <- if (is.matrix(x)) rep(is.integer(x), length(modelled)) else
    vapply(unclass(x)[modelled], function(col) is.integer(unclass(col)), logical(1))
  read <- if (is.function(filled)) filled else function(j, rows) filled[rows, j]
  values <- function(j, rows) {
    v <- read(j, rows)
    if (continuous[j] && whole[j]) round(v) else v
  }
  rows <- function(j, col) {
    if (is.null(cells)) which(is.na(column_numbers(col))) else
      if (isTRUE(cells)) seq_len(NROW(x)) else which(cells[, j])
  }
  if (is.matrix(x)) {
    if (is.integer(x)) {
      # Integer data stay integer only when every column's filled values
      # are whole; the values are worked out again below, one column at a
      # time, rather than all held at once.
      stays <- vapply(seq_along(modelled), function(j) {
        is.integer(as_column_type(values(j, rows(j, x[, modelled[j]])), x))
      }, logical(1))
      if (!all(stays)) storage.mode(x) <- "double"
    }
    for (j in seq_along(modelled)) {
      at <- rows(j, x[, modelled[j]])
      x[at, modelled[j]] <- as_column_type(values(j, at), x)
    }
    return(x)
  }
  for (j in seq_along(modelled)) {
    col <- x[[modelled[j]]]
    at <- rows(j, col)
    x[[modelled[j]]] <- if (is.factor(col)) {
      refill_factor(col, at, match(values(j, at), sort(unique(table[, j]))))
    } else {
      refill_numbers(col, at, values(j, at))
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
