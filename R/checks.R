# Argument checks shared by the user functions. Each names the argument and
# says what was expected; every test guards against NA explicitly.

is_single_number <- function(v) {
  is.numeric(v) && length(v) == 1L && !is.na(v)
}

check_number <- function(v, name, lower, expected, strict = FALSE) {
  ok <- is_single_number(v) && is.finite(v) && (if (strict) v > lower else v >= lower)
  if (!ok) stop(sprintf("`%s` must be %s, not %s", name, expected, describe(v)), call. = FALSE)
  as.double(v)
}

check_count <- function(v, name, lower) {
  ok <- is_single_number(v) && is.finite(v) && v == round(v) && v >= lower &&
    v <= .Machine$integer.max
  if (!ok) {
    stop(sprintf("`%s` must be a whole number of at least %d, not %s", name, lower,
                 describe(v)), call. = FALSE)
  }
  as.integer(v)
}

check_ratio <- function(v) {
  ok <- is_single_number(v) && is.finite(v) && v > 0 && v <= 1
  if (!ok) {
    stop(sprintf("`lambda_min_ratio` must be a number in (0, 1], not %s", describe(v)),
         call. = FALSE)
  }
  as.double(v)
}

check_flag <- function(v, name) {
  if (!(is.logical(v) && length(v) == 1L && !is.na(v))) {
    stop(sprintf("`%s` must be TRUE or FALSE, not %s", name, describe(v)), call. = FALSE)
  }
  v
}

# Short description of an offending value for error messages.
describe <- function(v) {
  if (is.null(v)) return("NULL")
  if (!is.atomic(v) && !is.list(v)) return(with_article(class(v)[1]))
  if (length(v) != 1L) return(sprintf("%s of length %d", with_article(class(v)[1]), length(v)))
  if (is.factor(v)) return(sprintf("a factor (\"%s\")", as.character(v)))
  if (is.character(v)) return(sprintf("\"%s\"", v))
  if (is.atomic(v)) return(format(v))
  with_article(class(v)[1])
}

with_article <- function(noun) {
  paste(if (grepl("^[aeiouAEIOU]", noun)) "an" else "a", noun)
}

# First few labels of a set of rows or columns, for messages.
some_labels <- function(labels, which) {
  shown <- labels[utils::head(which, 5L)]
  more <- if (length(which) > 5L) sprintf(" and %d more", length(which) - 5L) else ""
  paste0(paste(shown, collapse = ", "), more)
}

# The data: a numeric matrix or a data frame, with at least one column to
# model and an observed answer in each modelled column, and no infinite
# value there. Returns split_survey_columns()'s parts, the original data and
# the notes to show once every argument has passed.
check_x <- function(x, exclude = NULL) {
  if (is.matrix(x)) {
    if (!is.numeric(x)) {
      stop(sprintf("`x` must be a numeric matrix, not a %s matrix", typeof(x)),
           call. = FALSE)
    }
  } else if (!is.data.frame(x)) {
    stop(sprintf("`x` must be a numeric matrix or a data frame, not %s",
                 describe(x)), call. = FALSE)
  }
  if (nrow(x) == 0L || ncol(x) == 0L) {
    stop(sprintf("`x` must have at least one row and one column, not %d x %d",
                 nrow(x), ncol(x)), call. = FALSE)
  }
  data <- split_survey_columns(x, exclude)
  mat <- data$mat
  infinite <- which(is.infinite(mat), arr.ind = TRUE)
  if (nrow(infinite) > 0L) {
    stop(sprintf("`x` must hold finite values or NA; %d cell%s infinite (first: row %s, column %s)",
                 nrow(infinite), if (nrow(infinite) > 1L) "s are" else " is",
                 axis_labels(mat, 1)[infinite[1, 1]],
                 axis_labels(mat, 2)[infinite[1, 2]]), call. = FALSE)
  }
  observed <- !is.na(mat)
  empty_col <- which(colSums(observed) == 0L)
  if (length(empty_col) > 0L) {
    stop(sprintf("`x` has %d column%s with no observed answer (%s); remove %s or name %s in `exclude`",
                 length(empty_col), if (length(empty_col) > 1L) "s" else "",
                 some_labels(axis_labels(mat, 2), empty_col),
                 if (length(empty_col) > 1L) "them" else "it",
                 if (length(empty_col) > 1L) "them" else "it"), call. = FALSE)
  }
  # A row with no answer is still completed, from what the other rows say
  # of each column; the user should know how many there are.
  empty_row <- which(rowSums(observed) == 0L)
  notes <- c(left_out_note(x, data$left_out), if (length(empty_row) > 0L) {
    sprintf("%d row%s of `x` %s no observed answer (%s); %s completed all the same",
            length(empty_row), if (length(empty_row) > 1L) "s" else "",
            if (length(empty_row) > 1L) "have" else "has",
            some_labels(axis_labels(mat, 1), empty_row),
            if (length(empty_row) > 1L) "they are" else "it is")
  })
  c(data, list(original = x, notes = notes))
}

# Names of rows (margin 1) or columns (margin 2), or their numbers.
axis_labels <- function(mat, margin) {
  labels <- dimnames(mat)[[margin]]
  if (is.null(labels)) as.character(seq_len(dim(mat)[margin])) else labels
}

# Penalty values: finite, non-negative, fitted from the largest down so that
# every warm start comes from a fit with a larger penalty.
check_lambda <- function(lambda) {
  if (!is.numeric(lambda) || length(lambda) == 0L || anyNA(lambda) ||
      any(!is.finite(lambda)) || any(lambda < 0)) {
    stop("`lambda` must be a vector of finite, non-negative numbers (relative penalty values)",
         call. = FALSE)
  }
  sort(unique(as.double(lambda)), decreasing = TRUE)
}

check_loss_const <- function(loss_const, loss) {
  if (is.null(loss_const)) return(NULL)
  if (loss == "absolute") {
    stop("`loss_const` is not used by the \"absolute\" loss; leave it NULL or choose another `loss`",
         call. = FALSE)
  }
  if (!(is_single_number(loss_const) && is.finite(loss_const) && loss_const > 0)) {
    stop(sprintf("`loss_const` must be a positive, finite number for the \"%s\" loss, not %s",
                 loss, describe(loss_const)), call. = FALSE)
  }
  as.double(loss_const)
}
