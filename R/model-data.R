# The one translation between the user's data and the model's. model_data()
# reads it off the data at fit time: which columns are modelled, how factor
# levels are scored, the candidate table. model_frame() applies what a fit
# stored to the data it saw or to new rows, and every later step (residuals,
# counts, completion, prediction) goes through it, as model.frame() with the
# stored terms serves lm(), predict.lm() and residuals() alike.
# model_problem() then centres and scales the answers for the native runs.

# The data `x` as the model sees it. Returns
#   columns  what a fit stores to read data the same way again: `modelled`
#            (positions in `x`), `levels` (per modelled column, the factor's
#            levels or NULL), `continuous` (per modelled column) and
#            `values` (the candidate table; a continuous column has none,
#            and holds its median there), and `categories`, the columns of
#            unordered categories (see category_columns()),
#   mat      the modelled columns as a double matrix on the candidates'
#            scale, NA for the cells to complete,
#   summary  column_summary() of the modelled columns before factor levels
#            are scored: counts per column and row, distinct answers,
#   kinds    how survey_columns() took every column of `x`.
model_data <- function(x, values = NULL, exclude = NULL, continuous = NULL) {
  check_data_object(x, "x")
  kinds <- survey_columns(x, exclude, continuous, candidates_named(values))
  read <- read_columns(x, kinds$modelled)
  raw <- read$mat
  summary <- read$summary
  check_finite_cells(raw, "x", summary)
  check_answered_columns(raw, summary$observed)
  check_completes_something(x, kinds, summary, nrow(raw))
  items <- !kinds$continuous
  # A continuous column holds its median in the candidate table.
  medians <- rep(NA_real_, ncol(raw))
  for (j in which(kinds$continuous)) medians[j] <- stats::median(raw[, j], na.rm = TRUE)
  item_table <- candidate_table(values, if (all(items)) raw else raw[, items, drop = FALSE],
                                kinds$levels[items],
                                summary$distinct[items])
  table <- matrix(medians, nrow(item_table), ncol(raw), byrow = TRUE)
  table[, items] <- item_table
  colnames(table) <- colnames(raw)
  columns <- list(modelled = kinds$modelled, levels = kinds$levels,
                  continuous = kinds$continuous, values = table,
                  categories = category_columns(x, kinds$nominal))
  mat <- scored_answers(raw, columns)
  # Candidates read off the data hold every answer by construction.
  if (!is.null(values)) {
    check_answers_in_candidates(mat[, items, drop = FALSE], table[, items, drop = FALSE], "x")
  }
  list(columns = columns, mat = mat, summary = summary, kinds = kinds)
}

# The modelled columns of `x` as column_matrix() reads them, with R's NA at
# every missing cell (NaN too), and their column_summary().
read_columns <- function(x, modelled) {
  mat <- column_matrix(x, modelled)
  summary <- column_summary(mat)
  if (any(summary$nan > 0L)) mat[is.nan(mat)] <- NA
  list(mat = mat, summary = summary)
}

# Most distinct answers that column_summary() collects per column: every
# rating scale has fewer, and sets beyond it are read in R.
summary_cap <- 1000L

# Per column of the double matrix (or vector) `mat`: `observed` cells,
# `infinite` ones and the row of the first (`first_infinite`, 0 for none),
# `nan` cells, and the sorted `distinct` observed values (NULL beyond
# summary_cap); per row `row_observed`. One pass in C++: at a million rows,
# the same in R took longer than the fit's first penalty values.
# With `cap = 0`, no distinct values: a count of the cells alone.
column_summary <- function(mat, cap = summary_cap) {
  if (!is.double(mat)) storage.mode(mat) <- "double"
  .Call(`_Quvera_column_summary`, mat, cap)
}

# The columns whose candidates `values` gives by name, or TRUE when it gives
# every column's (a vector for all, or sets in column order): those columns
# are items whatever their answers.
candidates_named <- function(values) {
  if (is.null(values)) return(NULL)
  if (is.list(values) && !is.null(names(values))) return(names(values))
  TRUE
}

# The modelled columns of `data` read as the fit `columns` (a fit, or the
# columns part of model_data()) reads them. The fit's own data by default;
# with `newdata`, rows that the fit did not see: their columns are matched
# by name when both have names, and by position otherwise. Returns the
# matrix on the candidates' scale, with the positions of its columns in
# `data` as the attribute "positions".
#
# The fit's own answers are candidates of their columns. A new row's
# answers are data and are taken as they are, whether or not the fit's data
# held them: a candidate set read off the data lacks every answer that no
# respondent happened to give.
model_frame <- function(columns, data, newdata = FALSE) {
  what <- if (newdata) "newdata" else "x"
  check_data_object(data, what)
  positions <- if (newdata) newdata_positions(columns, data) else columns$modelled
  # Kinds first: reading a column of text as numbers would warn.
  if (newdata) check_factor_levels(columns, data, positions)
  read <- read_columns(data, positions)
  raw <- read$mat
  check_finite_cells(raw, what, read$summary)
  mat <- scored_answers(raw, columns)
  items <- !is_continuous(columns)
  if (newdata) {
    warn_answers_beyond_candidates(mat[, items, drop = FALSE],
                                   columns$values[, items, drop = FALSE],
                                   column_labels(data)[positions[items]])
  } else {
    check_answers_in_candidates(mat[, items, drop = FALSE],
                                columns$values[, items, drop = FALSE], what)
  }
  attr(mat, "positions") <- positions
  mat
}

# Factor columns hold level codes 1..K; level k takes the k-th smallest
# candidate of its column, so that candidates given in `values` score the
# levels (1..K when the candidates came from the levels). A level that no
# row of the fit's data held is scored the same way.
scored_answers <- function(raw, columns) {
  mat <- raw
  for (j in which(lengths(columns$levels) > 0L)) {
    mat[, j] <- sort(unique(columns$values[, j]))[raw[, j]]
  }
  mat
}

# Which modelled columns are continuous (a fit from before they existed has
# none).
is_continuous <- function(columns) {
  columns$continuous %||% rep(FALSE, ncol(columns$values))
}

check_data_object <- function(x, what) {
  if (is.matrix(x)) {
    if (!is.numeric(x)) {
      stop(sprintf("`%s` must be a numeric matrix, not a %s matrix", what, typeof(x)),
           call. = FALSE)
    }
  } else if (!is.data.frame(x)) {
    stop(sprintf("`%s` must be a numeric matrix or a data frame, not %s", what,
                 describe(x)), call. = FALSE)
  }
  if (nrow(x) == 0L || ncol(x) == 0L) {
    stop(sprintf("`%s` must have at least one row and one column, not %d x %d",
                 what, nrow(x), ncol(x)), call. = FALSE)
  }
}

# `summary`: column_summary() of `mat`.
check_finite_cells <- function(mat, what, summary) {
  bad <- which(summary$infinite > 0L)
  if (length(bad) > 0L) {
    total <- sum(summary$infinite)
    stop(sprintf(paste("`%s` must hold finite values or NA;",
                       "%d cell%s infinite (first: row %s, column %s)"),
                 what, total, if (total > 1L) "s are" else " is",
                 row_label(mat, summary$first_infinite[bad[1]]),
                 axis_labels(mat, 2)[bad[1]]), call. = FALSE)
  }
}

# `observed`: the number of observed cells per column of `mat`.
check_answered_columns <- function(mat, observed) {
  empty_col <- which(observed == 0L)
  if (length(empty_col) > 0L) {
    stop(sprintf(paste("`x` has %d column%s with no observed answer (%s);",
                       "remove %s or name %s in `exclude`"),
                 length(empty_col), if (length(empty_col) > 1L) "s" else "",
                 some_labels(axis_labels(mat, 2), empty_col),
                 if (length(empty_col) > 1L) "them" else "it",
                 if (length(empty_col) > 1L) "them" else "it"), call. = FALSE)
  }
}

# Positions in `newdata` of the fit's modelled columns.
newdata_positions <- function(columns, newdata) {
  fit_names <- colnames(columns$values)
  new_names <- colnames(newdata)
  if (!is.null(fit_names) && !is.null(new_names)) {
    positions <- match(fit_names, new_names)
    if (anyNA(positions)) {
      absent <- fit_names[is.na(positions)]
      stop(sprintf("`newdata` lacks the column%s %s of the fitted data",
                   if (length(absent) > 1L) "s" else "", some_labels(absent, seq_along(absent))),
           call. = FALSE)
    }
    return(positions)
  }
  p <- NCOL(columns$x %||% columns$values)
  if (ncol(newdata) != p) {
    stop(sprintf("`newdata` must have the %d columns of the fitted data, not %d",
                 p, ncol(newdata)), call. = FALSE)
  }
  columns$modelled
}

# A factor column of the fit needs a factor with the fit's levels, in their
# order, in new rows, whose codes are then read as the fit's; a numeric
# column needs numbers (text or logical values would be read as numbers).
check_factor_levels <- function(columns, newdata, positions) {
  for (j in seq_along(positions)) {
    col <- if (is.matrix(newdata)) newdata[, positions[j]] else newdata[[positions[j]]]
    wanted <- columns$levels[[j]]
    # A column with no answer at all may have been read as logical NAs.
    if (if (is.null(wanted)) is.numeric(col) || (is.logical(col) && all(is.na(col))) else
          is.factor(col) && identical(levels(col), wanted)) {
      next
    }
    stop(sprintf("`newdata` column %s must be %s, as in the fitted data, not %s",
                 axis_labels(columns$values, 2)[j],
                 if (is.null(wanted)) "numeric" else
                   sprintf("a factor with the levels %s", some_labels(wanted, seq_along(wanted))),
                 if (is.factor(col)) sprintf("a factor with the levels %s",
                                             some_labels(levels(col), seq_along(levels(col))))
                 else describe(col)), call. = FALSE)
  }
}

# What the user should hear about the data once every argument has passed:
# columns left out, rows with nothing to model, items on different scales
# (messages), values that look like missing-value codes and items with too
# few answers to model (warnings).
data_notes <- function(x, data, scale) {
  summary <- data$summary
  empty_row <- which(summary$row_observed == 0L)
  items <- !data$columns$continuous
  beyond <- answers_beyond_labels(x, data)
  # An answer beyond its labels would make the item's range look different.
  plain <- items
  plain[lengths(beyond) > 0L] <- FALSE
  list(
    messages = c(
      columns_note(x, data$kinds),
      if (length(empty_row) > 0L) {
        sprintf("%d row%s of `x` %s no observed answer (%s); %s completed all the same",
                length(empty_row), if (length(empty_row) > 1L) "s" else "",
                if (length(empty_row) > 1L) "have" else "has",
                some_labels(row_label(data$mat, empty_row), seq_along(empty_row)),
                if (length(empty_row) > 1L) "they are" else "it is")
      },
      if (!scale) {
        scale_hint(data$columns$values[, plain, drop = FALSE], summary$observed[plain])
      }),
    warnings = c(beyond_labels_warning(beyond, axis_labels(data$mat, 2)),
                 numeric_text_warning(x, data$kinds),
                 missing_level_warning(data$columns$levels, axis_labels(data$mat, 2)),
                 missing_code_warning(data$mat, data$columns$levels, summary$distinct,
                                      skip = lengths(beyond) > 0L),
                 sparse_item_warning(summary$observed[items], nrow(data$mat),
                                     axis_labels(data$mat, 2)[items])))
}

# Items whose answers span very different ranges (0..10 beside 1..5) weigh
# unequally in the low-rank fit unless each is scaled. Only rating scales
# with enough answers to show their range count: in a small sample an
# item's answers may cover part of its scale, and yes/no items beside
# rating scales are the usual survey.
scale_hint <- function(table, counts) {
  spans <- apply(table, 2, function(v) diff(range(v)))
  scales <- apply(table, 2, function(v) length(unique(v))) >= 3L
  spans <- spans[scales & is.finite(spans) & counts >= 30]
  if (length(spans) < 2L || max(spans) < 2 * min(spans)) return(NULL)
  sprintf(paste0("The modelled columns are on different scales (ranges from %s to %s); ",
                 "vorn_control(scale = TRUE) lets them weigh alike"),
          format(signif(min(spans), 3)), format(signif(max(spans), 3)))
}

# Whole numbers that surveys use to mark a missing answer: negative codes
# (-1, -9, -99, ...) beside answers that are never negative, and runs of 9s
# or 8s (9, 99, 98, 999, ...) above every other answer of a rating scale.
# `distinct`: per column its sorted distinct answers, or NULL to read them
# off `mat`.
# `skip`: columns already warned about.
missing_code_warning <- function(mat, levels, distinct, skip = FALSE) {
  found <- character(0)
  for (j in which(lengths(levels) == 0L & !skip)) {
    answers <- distinct[[j]] %||% sort(unique(mat[!is.na(mat[, j]), j]))
    codes <- answers[vapply(answers, looks_like_missing_code, logical(1), others = answers)]
    if (length(codes) > 0L) {
      found <- c(found, sprintf("%s (%s)", axis_labels(mat, 2)[j],
                                paste(format(codes, trim = TRUE), collapse = ", ")))
    }
  }
  if (length(found) == 0L) return(NULL)
  sprintf(paste0("`x` has values that look like missing-value codes, modelled as answers: %s; ",
                 "if they mark missing answers, set them to NA first"),
          some_labels(found, seq_along(found)))
}

# Per modelled column, the observed answers of a labelled item that its
# value labels do not name (numeric(0) for every other column): a typing
# slip (66 for 6) or an undeclared missing-value code (0, 7, 99) that would
# otherwise become a candidate. When the labels name every whole number of
# their range, any answer they do not name is beyond them; labels on a
# scale's ends alone leave the answers between them to the scale.
answers_beyond_labels <- function(x, data) {
  columns <- data$columns
  beyond <- rep(list(numeric(0)), length(columns$modelled))
  if (is.matrix(x)) return(beyond)
  for (j in which(!columns$continuous & lengths(columns$levels) == 0L)) {
    labels <- sort(unique(unname(answer_labels(x[[columns$modelled[j]]]))))
    if (length(labels) < 2L) next
    answers <- data$summary$distinct[[j]] %||% sort(unique(data$mat[!is.na(data$mat[, j]), j]))
    every <- all(labels == round(labels)) &&
      length(labels) == labels[length(labels)] - labels[1] + 1
    beyond[[j]] <- answers[if (every) !answers %in% labels else
                             answers < labels[1] | answers > labels[length(labels)]]
  }
  beyond
}

beyond_labels_warning <- function(beyond, labels) {
  found <- which(lengths(beyond) > 0L)
  if (length(found) == 0L) return(NULL)
  shown <- vapply(found, function(j) {
    sprintf("%s (%s)", labels[j], paste(number_labels(beyond[[j]]), collapse = ", "))
  }, character(1))
  sprintf(paste0("`x` has answers that the value labels of their items do not name, modelled ",
                 "as answers all the same: %s; correct them, or set them to NA (a missing-value ",
                 "code can be declared with haven::labelled_spss(na_values = ))"),
          every_label(shown))
}

# Factor items with a level that marks a missing answer ("No answer", as
# haven::as_factor() makes of a labelled missing-value code): the level is
# an answer and a candidate of the completion.
missing_level_warning <- function(levels, labels) {
  found <- lapply(levels, missing_levels)
  at <- which(lengths(found) > 0L)
  if (length(at) == 0L) return(NULL)
  shown <- vapply(at, function(j) {
    sprintf("%s (%s)", labels[j], paste(quoted(found[[j]]), collapse = ", "))
  }, character(1))
  sprintf(paste("`x` has factor levels that look like missing answers, modelled as answers and",
                "candidates of the completion: %s; make them NA first, for example",
                "x$%s <- factor(x$%s, exclude = %s)"),
          every_label(shown), labels[at[1]], labels[at[1]], quoted(found[[at[1]]][1]))
}

# Text columns that hold numbers are carried as they are; the user most
# likely meant them as answers.
numeric_text_warning <- function(x, kinds) {
  if (is.matrix(x)) return(NULL)
  text <- kinds$left_out[vapply(unclass(x)[kinds$left_out], looks_numeric_text, logical(1))]
  if (length(text) == 0L) return(NULL)
  labels <- column_labels(x)[text]
  sprintf(paste("`x` has columns of numbers stored as %s, not modelled: %s; to model them,",
                "convert them first, for example x$%s <- as.numeric(as.character(x$%s))"),
          if (all(vapply(unclass(x)[text], is.factor, logical(1)))) "factor levels" else "text",
          every_label(labels), labels[1], labels[1])
}

looks_like_missing_code <- function(v, others) {
  rest <- others[others != v]
  if (length(rest) < 2L || v != round(v) || abs(v) > 99999) return(FALSE)
  if (v < 0) return(all(rest >= 0))
  # The numeric tests first: formatting every answer of every column costs.
  v > max(rest) && length(rest) <= max_scale_points && v - max(rest) >= 3 &&
    grepl("^(9+|9*8)$", format(v, scientific = FALSE))
}

# An item answered by only a handful of respondents is filled almost
# entirely from the other items, which the user should know about.
# `counts`: observed answers per item, of `n` rows.
sparse_item_warning <- function(counts, n, labels) {
  enough <- min(10, ceiling(n / 2))
  sparse <- which(counts < enough)
  if (length(sparse) == 0L) return(NULL)
  sprintf("%s of `x` %s fewer than %d observed answers, too few to model well: %s",
          if (length(sparse) > 1L) "these columns" else "this column",
          if (length(sparse) > 1L) "have" else "has", enough,
          some_labels(sprintf("%s (%d)", labels[sparse], counts[sparse]), seq_along(sparse)))
}

# The standardised problem that the native runs solve: each column centred
# at the mean of its observed answers and, optionally, scaled to unit
# variance, with its candidates shifted and scaled alike. The low-rank model
# then describes how answers deviate from their item's mean rather than
# having to spend its first dimension on the means, and items on different
# scales weigh alike when scaled. Results go back to the data's scale.
#
# `mat`: the data (NA = to complete); `table`: the candidate table on the
# data's scale; `loss_const`: one constant on the data's scale (NULL for the
# absolute loss). Returns the standardised data `x` and `table`, the
# `center` and `scale` vectors, the loss constant on the model's scale (one
# per column when scaled) and the penalty scale `d_max`.
#
# A continuous column is always centred and scaled, to the median standard
# deviation of the items (1 when they are scaled): on its own scale an age
# or an income would dominate the low-rank fit, or vanish beside it.
model_problem <- function(mat, table, loss, loss_const, control,
                          continuous = rep(FALSE, ncol(mat))) {
  shift <- dense_standardisation(mat, table, control, continuous)
  x <- standardise(mat, shift$center, shift$scale)
  const <- model_loss_const(loss_const, shift$scale, control)
  list(x = x, table = standardise(table, shift$center, shift$scale), center = shift$center,
       scale = shift$scale, loss_const = const, continuous = continuous,
       d_max = penalty_scale(x, loss, const))
}

# The centre and scale of every column of the matrix `mat` (see
# column_standardisation()).
dense_standardisation <- function(mat, table, control, continuous = rep(FALSE, ncol(mat))) {
  counts <- colSums(!is.na(mat))
  means <- colSums(mat, na.rm = TRUE) / pmax(counts, 1)
  # Only scaling and continuous columns read the standard deviations.
  sds <- if (control$scale || any(continuous)) {
    sqrt(colSums((mat - rep(means, each = nrow(mat)))^2, na.rm = TRUE) / pmax(counts - 1, 1))
  }
  column_standardisation(counts, means, sds, table, control, continuous)
}

# The centre and scale of every column from the count, mean and standard
# deviation of its observed answers (see model_problem()).
column_standardisation <- function(counts, means, sds, table, control, continuous) {
  p <- length(counts)
  center <- rep(0, p)
  scale <- rep(1, p)
  if (control$center || control$scale || any(continuous)) {
    # A column with no observed answer (a cross-validation fold may hide all
    # of a sparse item) is centred at the middle of its candidates.
    means[counts == 0] <- (apply(table, 2, min) + apply(table, 2, max))[counts == 0] / 2
    if (control$center) center <- means
    center[continuous] <- means[continuous]
    # A constant column has nothing to scale; it keeps its own units. (`sds`
    # is NULL when neither of the two below reads it.)
    usable <- if (!is.null(sds)) is.finite(sds) & sds > 0 & counts > 1
    if (control$scale) scale <- ifelse(usable, sds, 1)
    if (any(continuous)) {
      target <- if (control$scale || all(continuous)) 1 else
        stats::median(ifelse(usable, sds, 1)[!continuous])
      scale[continuous] <- ifelse(usable, sds / target, 1)[continuous]
    }
  }
  list(center = center, scale = scale)
}

# The loss constant on the model's scale: one per column when the columns
# are scaled, 0 for the absolute loss, which has none.
model_loss_const <- function(loss_const, scale, control) {
  if (is.null(loss_const)) 0 else if (control$scale) loss_const / scale else loss_const
}

standardise <- function(m, center, scale) {
  out <- m - rep(center, each = nrow(m))
  # Dividing by 1 changes nothing: unscaled data skip the pass.
  if (any(scale != 1)) out <- out / rep(scale, each = nrow(m))
  attributes(out) <- list(dim = dim(m))
  out
}

# Back to the data's scale.
unstandardise <- function(m, center, scale) {
  m * rep(scale, each = nrow(m)) + rep(center, each = nrow(m))
}

# Variance of one standardised cell that the low-rank estimate with
# singular values `d` leaves unexplained: the observed answers' mean square
# minus the estimate's share of it. A floor keeps predictions defined when
# the estimate explains (nearly) everything.
noise_variance <- function(x, d) {
  total <- mean(x^2, na.rm = TRUE)
  if (!is.finite(total)) return(NA_real_)
  max(total - sum(d^2) / length(x), 1e-3 * total, .Machine$double.xmin)
}
