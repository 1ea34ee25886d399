# Small helpers used across the package: defaults for absent values, and the
# pieces that messages are written from.

`%||%` <- function(a, b) if (is.null(a)) b else a

`%|NA|%` <- function(a, b) if (is.na(a)) b else a # nolint: object_name_linter.

# Significant decimal digits that a double holds: numbers in messages are
# written with as many, so that two different values never read alike.
double_digits <- 15L

quoted <- function(v) paste0("\"", v, "\"")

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

# How many labels a message lists before it only counts the rest.
labels_shown <- 5L

# First few labels of a set of rows or columns, for messages, joined by
# `sep`.
some_labels <- function(labels, which, sep = ", ") {
  shown <- labels[utils::head(which, labels_shown)]
  more <- if (length(which) > labels_shown) {
    sprintf(" and %d more", length(which) - labels_shown)
  } else {
    ""
  }
  paste0(paste(shown, collapse = sep), more)
}

# Numbers for messages, each written on its own with the digits it needs.
number_labels <- function(v) {
  vapply(v, format, character(1), digits = double_digits, USE.NAMES = FALSE)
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
