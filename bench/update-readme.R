# Copies each suite's README figures, the block between `<!-- readme -->`
# and `<!-- /readme -->` of bench/summary/<suite>.md (its full run), into
# README.md between `<!-- bench:<suite> -->` and `<!-- /bench:<suite> -->`.
# Suites whose markers README.md lacks are left out and named; README.md is
# rewritten only when something changed.
#   Rscript bench/update-readme.R [README.md]

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench <- dirname(normalizePath(sub("^--file=", "", file_arg[1])))
readme <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(readme)) readme <- file.path(dirname(bench), "README.md")
text <- readLines(readme, warn = FALSE)

# The lines strictly between the first `open` and the next `close`, or NULL.
between <- function(lines, open, close) {
  a <- match(open, lines)
  b <- if (is.na(a)) NA else match(close, lines[-seq_len(a)]) + a
  if (is.na(b)) NULL else c(a, b)
}

changed <- FALSE
for (summary in sort(list.files(file.path(bench, "summary"), pattern = "[.]md$",
                                full.names = TRUE))) {
  suite <- sub("[.]md$", "", basename(summary))
  src <- readLines(summary, warn = FALSE)
  from <- between(src, "<!-- readme -->", "<!-- /readme -->")
  to <- between(text, sprintf("<!-- bench:%s -->", suite), sprintf("<!-- /bench:%s -->", suite))
  if (is.null(from)) {
    cat(sprintf("%s: no README block in %s (a full run writes it)\n", suite, basename(summary)))
    next
  }
  if (is.null(to)) {
    cat(sprintf("%s: no <!-- bench:%s --> markers in %s\n", suite, suite, basename(readme)))
    next
  }
  block <- src[seq(from[1] + 1L, length.out = from[2] - from[1] - 1L)]
  old <- text[seq(to[1] + 1L, length.out = to[2] - to[1] - 1L)]
  if (!identical(block, old)) {
    text <- c(text[seq_len(to[1])], block, text[to[2]:length(text)])
    changed <- TRUE
  }
  cat(sprintf("%s: %s\n", suite, if (identical(block, old)) "up to date" else "copied"))
}
if (changed) writeLines(text, readme)
