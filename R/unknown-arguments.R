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

# vorn_cv()'s `...` passes vorn()'s arguments on (`accepted`); anything else
# there, a misspelt `nfolds` above all, would otherwise be refused without
# a word on what was meant. `own`: the caller's arguments outside `...`.
check_passed_arguments <- function(args, accepted, fun, own) {
  if (length(args) == 0L) return(invisible())
  labels <- names(args) %||% character(length(args))
  bad <- !nzchar(labels) | !labels %in% accepted | duplicated(labels)
  if (!any(bad)) return(invisible())
  shown <- unique(ifelse(nzchar(labels), paste0("`", labels, "`"), "an unnamed argument")[bad])
  stop(sprintf(paste("%s does not take %s%s: the arguments in `...` must be named and among",
                     "%s, each given once"), fun, paste(shown, collapse = ", "),
               nearest_note(labels[bad], c(own, accepted)),
               paste(accepted, collapse = ", ")), call. = FALSE)
}

# " (did you mean `nfolds`?)" for the first of `labels` that is a slip of
# one of `known`: a prefix of it, or within a few edits.
nearest_note <- function(labels, known) {
  for (label in labels[nzchar(labels) & !labels %in% known]) {
    near <- nearest_argument(label, known)
    if (!is.null(near)) return(sprintf(" (did you mean `%s`?)", near))
  }
  ""
}

nearest_argument <- function(label, known) {
  prefix <- startsWith(known, label) | startsWith(label, known)
  if (any(prefix)) return(known[prefix][1])
  distance <- utils::adist(label, known, ignore.case = TRUE)[1, ]
  best <- which.min(distance)
  if (distance[best] <= max(1, nchar(label) %/% 3)) known[best]
}
