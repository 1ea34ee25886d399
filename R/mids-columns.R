# Labelled columns (SPSS, Stata, SAS) in vorn_mi()'s imputations. mice's
# tools work on the "mids" object's own data and imputations: its plots
# stack them and scale their axes, which labelled vectors defeat (haven's
# rules for combining their labels, lattice's ranges). There they are
# plain numbers; complete(imp, k) gives the data in their own form, labels
# included.

# The columns of the data frame `data` with value labels as plain numbers,
# each user-defined missing value NA; every other column as it is.
plain_columns <- function(data) {
  for (j in which(vapply(data, inherits, logical(1), what = "haven_labelled"))) {
    col <- data[[j]]
    v <- column_numbers(col)
    if (is.integer(unclass(col)) && all(v == round(v), na.rm = TRUE)) storage.mode(v) <- "integer"
    data[[j]] <- v
  }
  data
}

# Arithmetic on labelled vectors (an lm() on completed data) needs haven's
# methods, which exist only once its namespace is loaded: a session that
# reads saved imputations may not have loaded it.
load_label_methods <- function(data) {
  if (is.data.frame(data) && !isNamespaceLoaded("haven") &&
      any(vapply(data, inherits, logical(1), what = "haven_labelled"))) {
    requireNamespace("haven", quietly = TRUE)
  }
  invisible()
}

# One column's observed answers beside its imputed ones in the completed
# data sets `completed` (see plot.vorn_mids()), named by a factor's levels
# or a labelled column's labels. A user-defined missing value is missing
# whether or not haven is loaded.
compare_imputed <- function(col, completed, j, title) {
  values <- column_numbers(col)
  missing <- is.na(values)
  drawn <- unlist(lapply(completed, function(d) column_numbers(d[[j]])[missing]))
  labels <- if (is.factor(col)) stats::setNames(seq_len(nlevels(col)), levels(col)) else
    answer_labels(col)
  compare_distributions(values[!missing], drawn, title, labels)
}

# The answers of a bar chart by their value labels, shortened to fit under
# a bar, or as numbers where they have none.
answer_names <- function(answers, labels) {
  shown <- format(answers, trim = TRUE)
  if (length(labels) == 0L) return(shown)
  named <- match(answers, labels)
  text <- names(labels)[named[!is.na(named)]]
  shown[!is.na(named)] <- ifelse(nchar(text) > 16L, paste0(substr(text, 1L, 15L), "."), text)
  shown
}
