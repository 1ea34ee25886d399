# Copies the figures of each suite's summary, bench/summary/<suite>.md (its
# full run), to the two places that show them:
# - README.md: the block between `<!-- readme -->` and `<!-- /readme -->`
#   goes between `<!-- bench:<suite> -->` and `<!-- /bench:<suite> -->`, and
#   a named block, `<!-- readme:<name> -->` to `<!-- /readme:<name> -->`,
#   between `<!-- bench:<suite>:<name> -->` and `<!-- /bench:<suite>:<name> -->`.
#   Blocks whose markers README.md lacks are left out and named.
# - vignettes/bench-summary/: each block's tables as csv files of their
#   cells' text (`<suite>.csv`, `<suite>-<name>.csv`; a block's second
#   table `<suite>-2.csv`), and `runs.csv`, the machine line of each suite's
#   full run. The article "How it works" reads them: a built package has no
#   bench/ folder.
# Files are rewritten only when something changed. With --check nothing is
# written: the script names every copy that differs from its summary and
# exits with status 1 if any does.
#   Rscript bench/update-readme.R [--check] [README.md]

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench <- dirname(normalizePath(sub("^--file=", "", file_arg[1])))
args <- commandArgs(trailingOnly = TRUE)
check <- "--check" %in% args
args <- setdiff(args, "--check")
readme <- args[1]
if (is.na(readme)) readme <- file.path(dirname(bench), "README.md")
copy_dir <- file.path(dirname(bench), "vignettes", "bench-summary")
text <- readLines(readme, warn = FALSE)

# The positions of the first `open` and the next `close`, or NULL.
between <- function(lines, open, close) {
  a <- match(open, lines)
  b <- if (is.na(a)) NA else match(close, lines[-seq_len(a)]) + a
  if (is.na(b)) NULL else c(a, b)
}
inside <- function(lines, at) lines[seq(at[1] + 1L, length.out = at[2] - at[1] - 1L)]

# Every block of a summary, named "" (the unnamed one) or by its name.
summary_blocks <- function(src) {
  opens <- regmatches(src, regexpr("^<!-- readme(:[A-Za-z0-9_-]+)? -->$", src))
  names <- sub("^<!-- readme:?(.*) -->$", "\\1", opens)
  blocks <- lapply(names, function(name) {
    tag <- if (nzchar(name)) paste0("readme:", name) else "readme"
    at <- between(src, sprintf("<!-- %s -->", tag), sprintf("<!-- /%s -->", tag))
    if (!is.null(at)) inside(src, at)
  })
  names(blocks) <- names
  Filter(Negate(is.null), blocks)
}

# The markdown tables of `lines` as data frames of their cells' text.
md_tables <- function(lines) {
  row <- grepl("^\\|.*\\|$", lines)
  starts <- which(row & !c(FALSE, head(row, -1L)))
  lapply(starts, function(s) {
    e <- s
    while (e < length(lines) && row[e + 1L]) e <- e + 1L
    cells <- lapply(lines[s:e], function(l) trimws(strsplit(sub("^\\|(.*)\\|$", "\\1", l),
                                                             "|", fixed = TRUE)[[1]]))
    body <- cells[-(1:2)]
    df <- as.data.frame(do.call(rbind, body), stringsAsFactors = FALSE)
    names(df) <- cells[[1]]
    df
  })
}

csv_lines <- function(df) {
  con <- textConnection("out", "w", local = TRUE)
  utils::write.csv(df, con, row.names = FALSE)
  close(con)
  out
}

# The machine line of a summary's full run.
machine_line <- function(src) {
  full <- between(src, "<!-- begin full run: rewritten by bench/run.R -->", "<!-- end full run -->")
  if (is.null(full)) return(NA_character_)
  line <- grep("^Measured on ", inside(src, full), value = TRUE)[1]
  sub("^Measured on (.*?);? *[0-9.]+ minutes[.]$", "\\1", line)
}

copies <- list()
runs <- data.frame(suite = character(0), machine = character(0))
stale <- character(0)
for (summary in sort(list.files(file.path(bench, "summary"), pattern = "[.]md$",
                                full.names = TRUE))) {
  suite <- sub("[.]md$", "", basename(summary))
  src <- readLines(summary, warn = FALSE)
  blocks <- summary_blocks(src)
  if (length(blocks) == 0L) {
    cat(sprintf("%s: no README block in %s (a full run writes it)\n", suite, basename(summary)))
    next
  }
  runs <- rbind(runs, data.frame(suite = suite, machine = machine_line(src)))
  for (k in seq_along(blocks)) {
    name <- names(blocks)[k]
    block <- blocks[[k]]
    label <- if (nzchar(name)) paste(suite, name, sep = ":") else suite
    tables <- md_tables(block)
    for (t in seq_along(tables)) {
      file <- paste0(if (nzchar(name)) paste(suite, name, sep = "-") else suite,
                     if (t > 1L) paste0("-", t), ".csv")
      copies[[file]] <- csv_lines(tables[[t]])
    }
    to <- between(text, sprintf("<!-- bench:%s -->", label), sprintf("<!-- /bench:%s -->", label))
    if (is.null(to)) {
      cat(sprintf("%s: no <!-- bench:%s --> markers in %s\n", label, label, basename(readme)))
      next
    }
    same <- identical(block, inside(text, to))
    if (!same) {
      text <- c(text[seq_len(to[1])], block, text[to[2]:length(text)])
      stale <- c(stale, basename(readme))
    }
    cat(sprintf("%s: %s\n", label, if (same) "up to date" else if (check) "OUT OF DATE" else "copied"))
  }
}
copies[["runs.csv"]] <- csv_lines(runs)

for (file in names(copies)) {
  path <- file.path(copy_dir, file)
  old <- if (file.exists(path)) readLines(path, warn = FALSE)
  if (identical(old, copies[[file]])) next
  stale <- c(stale, file.path("vignettes", "bench-summary", file))
  cat(sprintf("vignettes/bench-summary/%s: %s\n", file, if (check) "OUT OF DATE" else "written"))
  if (!check) {
    dir.create(copy_dir, showWarnings = FALSE, recursive = TRUE)
    writeLines(copies[[file]], path)
  }
}
extra <- setdiff(list.files(copy_dir, pattern = "[.]csv$"), names(copies))
for (file in extra) {
  stale <- c(stale, file.path("vignettes", "bench-summary", file))
  cat(sprintf("vignettes/bench-summary/%s: %s\n", file,
              if (check) "OUT OF DATE (no summary block)" else "removed"))
  if (!check) file.remove(file.path(copy_dir, file))
}

if (check) {
  if (length(stale)) {
    cat(sprintf("Not from bench/summary/: %s; run Rscript bench/update-readme.R\n",
                paste(unique(stale), collapse = ", ")))
    quit(status = 1)
  }
  cat("README.md and vignettes/bench-summary/ match bench/summary/\n")
} else if (basename(readme) %in% stale) {
  writeLines(text, readme)
}
