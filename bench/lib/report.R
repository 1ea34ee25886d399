# Tables and summaries: every suite reports markdown tables, printed as they
# are and written into bench/summary/<suite>.md, where each mode (quick,
# full) rewrites only its own section.

# A data frame as the lines of a markdown table; numbers as formatted
# beforehand (every column is pasted as it is).
md_table <- function(df) {
  cells <- lapply(df, function(v) ifelse(is.na(v), "-", as.character(v)))
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    paste0("| ", do.call(paste, c(cells, sep = " | ")), " |"))
}

fmt <- function(x, digits = 2) ifelse(is.na(x), NA, formatC(x, format = "f", digits = digits))
fmt_mb <- function(kb) ifelse(is.na(kb), NA, formatC(kb / 1024, format = "f", digits = 0))

# Least-squares slope of log(y) on log(x).
loglog_slope <- function(x, y) {
  ok <- is.finite(log(x)) & is.finite(log(y))
  if (sum(ok) < 2L || length(unique(x[ok])) < 2L) return(NA_real_)
  unname(stats::coef(stats::lm(log(y[ok]) ~ log(x[ok])))[2])
}

summary_markers <- function(mode) {
  c(sprintf("<!-- begin %s run: rewritten by bench/run.R -->", mode),
    sprintf("<!-- end %s run -->", mode))
}

# Rewrites the `mode` section of the suite's summary with `lines`, headed
# by the machine line; the other mode's section stays as it was.
write_summary <- function(root, suite, title, mode, machine, lines, minutes) {
  file <- file.path(root, "summary", paste0(suite, ".md"))
  dir.create(dirname(file), showWarnings = FALSE)
  old <- if (file.exists(file)) readLines(file, warn = FALSE) else character(0)
  section <- function(m) {
    marks <- summary_markers(m)
    a <- match(marks[1], old)
    b <- match(marks[2], old)
    if (!is.na(a) && !is.na(b) && b > a) return(old[a:b])
    c(marks[1], sprintf("## %s run", tools::toTitleCase(m)), "",
      sprintf("Not run yet: `Rscript bench/run.R %s --only=%s`.", m, suite),
      "The last figures of the studies the suite replaced are under Findings in `bench/README.md`.",
      marks[2])
  }
  new <- c(summary_markers(mode)[1], sprintf("## %s run", tools::toTitleCase(mode)), "",
           sprintf("Measured on %s; %.1f minutes.", machine, minutes), "", lines,
           summary_markers(mode)[2])
  sections <- list(full = section("full"), quick = section("quick"))
  sections[[mode]] <- new
  writeLines(c(sprintf("# Benchmark summary: %s", title), "",
               paste(sprintf("Rewritten by `Rscript bench/run.R quick|full --only=%s`,", suite),
                     "each mode its own section; the raw results are in `bench/results/`",
                     "(not tracked)."),
               "", sections$full, "", sections$quick), file)
  invisible(file)
}

# Raw rows of a run: bench/results/<suite>/<mode>-<date>-<time>.csv.
save_results <- function(ctx, suite, rows, name = ctx$mode) {
  dir <- file.path(ctx$results, suite)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  file <- file.path(dir, sprintf("%s-%s.csv", name, format(Sys.time(), "%Y%m%d-%H%M%S")))
  utils::write.csv(rows, file, row.names = FALSE)
  invisible(file)
}
