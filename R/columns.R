# The columns of the user's data, in and out. A fit models rating-scale
# items (ordered and two-level factors, numeric columns with few distinct
# answers) and, as continuous columns, numeric columns with many distinct
# values (an age, a test score); a numeric column of distinct whole numbers
# identifies the rows and rides along untouched, as does every other column
# (free text, a date) and those named in `exclude`. Columns of unordered
# categories (see categories.R) are filled in after the fit. All of them
# come back in place.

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
#               row identifiers,
#   nominal     the positions among them of labelled columns whose value
#               labels name categories of their own (see labelled_kind()),
#   excluded    the positions the user excluded.
# `continuous` is the user's choice for the columns it names (see
# continuous_choice()); every other column is taken by its values.
# `candidates_given` holds the names of columns whose candidates `values`
# gives, or TRUE when it gives every column's: those are items.
survey_columns <- function(x, exclude = NULL, continuous = NULL, candidates_given = NULL) {
  excluded <- exclude_positions(exclude, x)
  chosen <- continuous_choice(continuous, x)
  check_unique_names(x)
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
  wrong <- setdiff(chosen$positions, numeric_cols)
  if (length(wrong) > 0L) {
    stop(sprintf("`continuous` must name numeric columns of `x`; not numeric: %s",
                 some_labels(column_labels(x)[wrong], seq_along(wrong))), call. = FALSE)
  }
  given <- if (isTRUE(candidates_given)) seq_len(ncol(x)) else
    which(colnames(x) %in% candidates_given)
  # A matrix is summarised once, a data frame column by column.
  sets <- if (is.matrix(x)) column_summary(x)$distinct
  labelled <- if (!is.matrix(x)) labelled_kinds(x, setdiff(numeric_cols, given))
  for (j in setdiff(numeric_cols, c(given, chosen$positions))) {
    kind[j] <- if (is.matrix(x)) {
      numeric_kind(x[, j], sets[[j]])
    } else if (identical(labelled[[as.character(j)]], "nominal")) {
      "nominal"
    } else {
      v <- column_numbers(x[[j]])
      numeric_kind(v, column_summary(v)$distinct[[1]])
    }
  }
  kind[chosen$positions] <- ifelse(chosen$continuous, "continuous", "item")
  if (!is.matrix(x)) kind[category_factors(x, kind)] <- "nominal"
  ids <- setdiff(which(kind == "id"), excluded)
  modelled <- setdiff(which(kind %in% c("item", "continuous")), excluded)
  if (length(modelled) == 0L) {
    stop(paste("`x` has no column to model: every column is excluded, identifies the rows",
               "or is not numeric, an ordered factor or a two-level factor"),
         call. = FALSE)
  }
  list(modelled = modelled, levels = unname(levels[modelled]),
       continuous = unname(kind[modelled] == "continuous"),
       left_out = setdiff(which(kind %in% c("other", "id")), excluded), ids = ids,
       nominal = setdiff(which(kind == "nominal"), excluded), excluded = excluded)
}

# Most categories of an unordered factor that is filled in as categories:
# more levels (a free-text answer or an identifier stored as a factor) are
# carried as they are.
max_categories <- 50L

# Unordered factors of three or more levels that hold categories of their
# own (an education, a region, a party): their positions among the columns
# of kind "other". A factor whose levels another factor column shares
# belongs to a battery of answers given as labels (haven::as_factor() of
# rating items) and is carried, with the hint how to give it as ordered;
# so is a factor of numbers stored as levels, of too many levels or with
# no observed answer.
category_factors <- function(x, kind) {
  cols <- unclass(x)
  factors <- which(kind == "other" & vapply(cols, function(col) {
    is.factor(col) && !is.ordered(col) && nlevels(col) >= 3L && nlevels(col) <= max_categories &&
      !all(is.na(col)) && !looks_numeric_text(col)
  }, logical(1)))
  keys <- vapply(cols[factors], function(col) paste(levels(col), collapse = "\r"), "")
  factors[!keys %in% keys[duplicated(keys)]]
}

# The user's `continuous`: NULL (every column by its values), column names or
# positions (these are continuous), or a logical vector named by columns
# (TRUE continuous, FALSE an item). Columns it does not name are taken by
# their values all the same. Returns the `positions` named and, per
# position, whether it is `continuous`.
continuous_choice <- function(continuous, x) {
  if (is.null(continuous)) return(list(positions = integer(0), continuous = logical(0)))
  if (is.logical(continuous) && is.null(dim(continuous))) {
    labels <- names(continuous)
    if (length(continuous) == 0L || is.null(labels) || anyNA(labels) || any(labels == "") ||
        anyNA(continuous) || anyDuplicated(labels)) {
      stop(paste("`continuous` given as TRUE/FALSE must name each column once, such as",
                 "c(age = TRUE, education = FALSE), with no NA"), call. = FALSE)
    }
    positions <- column_positions(labels, x, "continuous")
    return(list(positions = positions,
                continuous = unname(continuous[match(colnames(x)[positions], labels)])))
  }
  positions <- column_positions(continuous, x, "continuous")
  list(positions = positions, continuous = rep(TRUE, length(positions)))
}

# Columns are matched, listed and put back by name: two of one name would
# be confused (and mice's "mids" refuses them).
check_unique_names <- function(x) {
  labels <- colnames(x)
  twice <- unique(labels[duplicated(labels) & !is.na(labels) & labels != ""])
  if (length(twice) > 0L) {
    stop(sprintf(paste("`x` has columns of the same name: %s; give each column its own name,",
                       "for example with names(x) <- make.unique(names(x))"),
                 paste(twice, collapse = ", ")), call. = FALSE)
  }
}

# Labelled numeric columns (from SPSS, Stata or SAS files) whose value
# labels name the answers. A battery of rating items shares one set of
# labels ("Very inaccurate" ... "Very accurate"); a column whose labels are
# its own and name three or more categories, covering at least half of its
# answers, holds codes of categories (education, region, party), which a
# rating scale would complete at their mean: it is "nominal". Two labelled
# answers (yes/no, male/female) and labels on a scale's ends alone make an
# item. Returns the kinds by position (as names), for the columns at
# `positions` that hold value labels.
labelled_kinds <- function(x, positions) {
  labels <- lapply(unclass(x)[positions], answer_labels)
  has <- lengths(labels) > 0L
  if (!any(has)) return(list())
  positions <- positions[has]
  labels <- labels[has]
  keys <- vapply(labels, function(l) paste(l, names(l), sep = "=", collapse = "\r"), "")
  shared <- keys %in% keys[duplicated(keys)]
  kinds <- vector("list", length(positions))
  for (k in seq_along(positions)) {
    kinds[[k]] <- if (shared[k] || length(labels[[k]]) < 3L) "item" else {
      v <- column_numbers(x[[positions[k]]])
      answers <- unique(v[!is.na(v)])
      if (length(answers) > 0L && mean(answers %in% labels[[k]]) >= 0.5) "nominal" else "item"
    }
  }
  stats::setNames(kinds, positions)
}

# A labelled column's value labels of answers: those of its user-defined
# missing values ("na_values", "na_range") left out. Named by label.
answer_labels <- function(col) {
  labels <- attr(col, "labels", exact = TRUE)
  if (!is.numeric(labels) || length(labels) == 0L || is.null(names(labels))) return(NULL)
  labels <- labels[!is.na(labels)]
  labels[!is.na(column_numbers(structure(unclass(labels), na_values = attr(col, "na_values"),
                                         na_range = attr(col, "na_range"))))]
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

# How the columns were taken, when any is not a rating-scale item or any
# carries value labels: the items, the continuous columns, and the columns
# left out with their kinds and the missing values they keep. Every column
# is named: a user checks the list against the questionnaire.
columns_note <- function(x, columns) {
  continuous <- columns$modelled[columns$continuous]
  left_out <- columns$left_out
  nominal <- columns$nominal
  labelled <- !is.matrix(x) && any(vapply(unclass(x), function(col) {
    !is.null(attr(col, "labels", exact = TRUE))
  }, logical(1)))
  if (length(continuous) + length(left_out) + length(nominal) == 0L && !labelled) return(NULL)
  kinds <- vapply(left_out, function(j) {
    col <- if (is.matrix(x)) x[, j] else x[[j]]
    kind <- left_out_kind(col, j, columns)
    missing <- sum(is.na(col))
    if (missing > 0L) sprintf("%s, %d missing kept", kind, missing) else kind
  }, character(1))
  items <- columns$modelled[!columns$continuous]
  labels <- column_labels(x)
  paste0(
    sprintf("Modelled as items: %s", if (length(items) == 0L) "none" else
      every_label(labels[items])),
    if (length(continuous) > 0L) {
      sprintf("; as continuous columns: %s", every_label(labels[continuous]))
    },
    if (length(nominal) > 0L) {
      sprintf("; as unordered categories, their missing values filled in: %s",
              every_label(paste0(labels[nominal], " (", vapply(nominal, function(j) {
                category_kind(if (is.matrix(x)) x[, j] else x[[j]])
              }, character(1)), ")")))
    },
    if (length(left_out) > 0L) {
      sprintf("; not modelled, returned as they are: %s",
              every_label(paste0(labels[left_out], " (", kinds, ")")))
    },
    if (any(vapply(unclass(x)[nominal], function(col) !is.factor(col), logical(1)))) {
      first <- nominal[!vapply(unclass(x)[nominal], is.factor, logical(1))][1]
      sprintf(paste0("; a labelled column whose labels are its own categories is taken as ",
                     "unordered: `continuous = c(%s = FALSE)` models it as a rating scale"),
              labels[first])
    },
    "; use `continuous` and `exclude` to choose otherwise")
}

left_out_kind <- function(col, j, columns) {
  if (j %in% columns$ids) return("identifies the rows")
  if (looks_numeric_text(col)) return("numbers stored as text")
  if (is.factor(col)) return(sprintf("factor with %d unordered levels", nlevels(col)))
  class(col)[1]
}

# A column of categories as the columns' message shows it: a factor's
# count of levels, a labelled column's labels, and its missing values.
category_kind <- function(col) {
  missing <- sum(is.na(column_numbers(col)))
  paste0(if (is.factor(col)) sprintf("factor of %d levels", nlevels(col)) else
    sprintf("labelled categories: %s", paste(names(answer_labels(col)), collapse = ", ")),
    if (missing > 0L) sprintf(", %d missing", missing))
}

# Factor levels whose names mark a missing answer, as haven::as_factor()
# makes of an SPSS file's labels of missing-value codes.
missing_levels <- function(levels) {
  pattern <- paste0("\\b(no answer|not answered|don.?t know|do not know|refused|missing|",
                    "not applicable|prefer not to|no response)\\b")
  unique(levels[grepl(pattern, levels, ignore.case = TRUE)])
}

# Labels of every column of a message, up to a number no message should
# exceed.
every_label <- function(labels) {
  shown <- utils::head(labels, 200L)
  paste0(paste(shown, collapse = ", "),
         if (length(labels) > 200L) sprintf(" and %d more", length(labels) - 200L))
}

# Text (or a factor of more than two levels) whose every answer reads as a
# number, such as a column a spreadsheet exported as text: carried as it
# is, though the user most likely meant it as answers.
looks_numeric_text <- function(col) {
  if (!is.character(col) && !(is.factor(col) && !is.ordered(col))) return(FALSE)
  answers <- unique(as.character(if (is.factor(col)) levels(col) else col))
  answers <- trimws(answers[!is.na(answers)])
  answers <- answers[answers != ""]
  length(answers) > 0L && !anyNA(suppressWarnings(as.numeric(answers)))
}

# Columns left out for their kind, not excluded, that would be completed
# if given otherwise: unordered factors, labelled categories and numbers
# stored as text. With missing values in these alone a fit completes
# nothing, which must not pass for a completion.
completable_left_out <- function(x, columns) {
  if (is.matrix(x)) return(integer(0))
  candidates <- setdiff(columns$left_out, columns$ids)
  candidates[vapply(unclass(x)[candidates], function(col) {
    anyNA(col) && (is.factor(col) || looks_numeric_text(col) ||
                     !is.null(answer_labels(col)))
  }, logical(1))]
}

check_completes_something <- function(x, columns, summary, n) {
  left <- completable_left_out(x, columns)
  filled <- any(vapply(unclass(x)[columns$nominal], anyNA, logical(1)))
  if (length(left) == 0L || any(summary$observed < n) || filled) return(invisible())
  shown <- vapply(left, function(j) {
    sprintf("%s (%s, %d missing)", column_labels(x)[j], left_out_kind(x[[j]], j, columns),
            sum(is.na(x[[j]])))
  }, character(1))
  stop(sprintf(paste("`x` has missing values only in columns that are not modelled, so nothing",
                     "would be completed: %s. %s Name them in `exclude` to fit the other",
                     "columns all the same."),
               every_label(shown), how_to_model(x, left)),
       call. = FALSE)
}

# What turns the columns of `x` at `left` into columns a fit models.
how_to_model <- function(x, left) {
  cols <- unclass(x)[left]
  absent <- missing_levels(unlist(lapply(cols, levels)))
  paste(c(if (any(vapply(cols, function(col) is.factor(col) && !looks_numeric_text(col),
                         logical(1)))) {
    paste("A factor whose levels are ordered answers (such as a rating scale from",
          "haven::as_factor()) is modelled as its numeric codes (the labelled column as",
          "haven::read_sav() returns it, its missing-value codes declared) or as an ordered",
          "factor with the levels that mark a missing answer made NA,",
          sprintf("factor(x, %sordered = TRUE).", if (length(absent) > 0L) {
            sprintf("exclude = %s, ", quoted(absent[1]))
          } else ""))
  },
  if (any(vapply(cols, looks_numeric_text, logical(1)))) {
    "Numbers stored as text are modelled once converted: as.numeric(as.character(x$col))."
  }), collapse = " ")
}

# The user's object with the filled matrix `filled` (modelled columns, on the
# candidate scale) put back into it, at the cells in `cells`: a logical
# matrix of the modelled columns' shape, TRUE for all of them, or NULL for
# the cells missing in `x` as model_frame() reads them. `filled` may also be
# a function(j, rows) giving column j's filled values at `rows`, so that a
# fit held as factors never forms the whole matrix. Columns that were not
# modelled stay as they are, and so do the class, names, row names and
# attributes of `x`. A continuous column of whole numbers (an age in years,
# integer or double as SPSS stores it) takes its filled values rounded.
# Column by column, so that a large matrix is copied once, not once per step.
rebuild_columns <- function(filled, x, modelled, table, cells = TRUE,
                            continuous = rep(FALSE, length(modelled))) {
  whole <- rep(FALSE, length(modelled))
  for (j in which(continuous)) {
    whole[j] <- whole_numbers(if (is.matrix(x)) x[, modelled[j]] else x[[modelled[j]]])
  }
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

# Whether a column holds integers, or doubles that are all whole numbers.
whole_numbers <- function(col) {
  if (is.integer(unclass(col))) return(TRUE)
  v <- column_numbers(col)
  v <- v[!is.na(v)]
  length(v) > 0L && all(v == round(v))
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
