# The methods of a fit take `...` only because their generics do. An argument
# that lands there was misspelt or meant for another package, and passing
# over it would quietly give another answer than the one asked for: with
# `complete(fit, s = "lambda_1se")` the chosen value would be used instead.
# So anything in `...` is an error that names it. The arguments are only
# looked at, never evaluated. `.more` tells of arguments that are not named
# one by one. The own arguments come after `...` so that a user's argument
# cannot match them partially.
refuse_arguments <- function(..., .fun, .known, .more = NULL) {
  if (...length() == 0L) return(invisible())
  given <- as.list(substitute(list(...)))[-1L]
  labels <- names(given)
  if (is.null(labels)) labels <- character(length(given))
  shown <- ifelse(nzchar(labels), paste0("`", labels, "`"),
                  paste0("`", vapply(given, short_deparse, ""), "` (unnamed)"))
  stop(sprintf("%s does not take the argument%s %s; %s", .fun,
               if (length(shown) > 1L) "s" else "", paste(shown, collapse = ", "),
               paste0(known_arguments(.known), .more)), call. = FALSE)
}

known_arguments <- function(known) {
  if (length(known) == 1L) return(sprintf("its only argument is `%s`", known))
  quoted <- paste0("`", known, "`")
  sprintf("its arguments are %s and %s",
          paste(quoted[-length(quoted)], collapse = ", "), quoted[length(quoted)])
}

short_deparse <- function(expr) {
  text <- paste(deparse(expr, width.cutoff = 60L, nlines = 1L), collapse = "")
  if (nchar(text) > 40L) paste0(substr(text, 1L, 37L), "...") else text
}
