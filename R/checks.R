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

# Names of rows (margin 1) or columns (margin 2), or their numbers.
axis_labels <- function(mat, margin) {
  labels <- dimnames(mat)[[margin]]
  if (is.null(labels)) as.character(seq_len(dim(mat)[margin])) else labels
}

# Rows by position, with their names where they have any: a row name such
# as a respondent number would read as a position.
row_label <- function(mat, i) {
  names <- rownames(mat)
  if (is.null(names)) return(as.character(i))
  sprintf("%d (\"%s\")", i, names[i])
}

check_loss_const <- function(loss_const, loss) {
  if (is.null(loss_const)) return(NULL)
  if (loss == "absolute") {
    stop(paste("`loss_const` is not used by the \"absolute\" loss;",
               "leave it NULL or choose another `loss`"),
         call. = FALSE)
  }
  if (!(is_single_number(loss_const) && is.finite(loss_const) && loss_const > 0)) {
    stop(sprintf("`loss_const` must be a positive, finite number for the \"%s\" loss, not %s",
                 loss, describe(loss_const)), call. = FALSE)
  }
  as.double(loss_const)
}

# Evaluates `expr`, a call of another user function on an argument that
# the caller knows as `to`, and lets its argument errors name `to` in place
# of `from`, so that they name what the user gave.
naming_argument <- function(expr, from, to) {
  withCallingHandlers(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (is.null(conditionCall(e)) && grepl(sprintf("`%s`", from), msg, fixed = TRUE)) {
      stop(gsub(sprintf("`%s`", from), sprintf("`%s`", to), msg, fixed = TRUE), call. = FALSE)
    }
  })
}
