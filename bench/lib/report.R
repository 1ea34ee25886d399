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

# The lines of the README's table(s) for a suite, between the markers
# that bench/update-readme.R looks for. Only a full run's summary keeps the
# markers: the README shows full runs.
readme_markers <- c("<!-- readme -->", "<!-- /readme -->")

readme_heading <- "Figures for the README (copied there by `Rscript bench/update-readme.R`):"

readme_block <- function(lines) {
  c(readme_heading, "", readme_markers[1], lines, readme_markers[2], "")
}

# Elsewhere the block's tables stay, without its heading and markers.
drop_readme_markers <- function(lines, drop = TRUE) {
  if (drop) lines[!lines %in% c(readme_heading, readme_markers)] else lines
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
  lines <- drop_readme_markers(lines, mode != "full")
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

# Quvera's time against the fastest peer run whose held-out MAE is within
# 1 % of Quvera's or lower; when no peer is that accurate, says so and
# gives the ratio to the fastest peer as well. `peers`: finished runs with
# `label`, `seconds` and `mae`. Returns the ratio, the peer and one sentence.
accurate_ratio <- function(q_seconds, q_mae, peers, goal = 0.5, tolerance = 0.01) {
  verdict <- function(ratio) sprintf("%.2f, goal at most %g %s", ratio, goal,
                                     if (ratio <= goal) "met" else "NOT met")
  if (!nrow(peers)) {
    return(list(ratio = NA_real_, peer = NA_character_, text = "no peer finished"))
  }
  fastest <- peers[which.min(peers$seconds), ]
  close <- peers[peers$mae <= (1 + tolerance) * q_mae, ]
  if (nrow(close)) {
    best <- close[which.min(close$seconds), ]
    ratio <- q_seconds / best$seconds
    text <- sprintf("Quvera %.2f s against %s %.2f s, the fastest peer within 1 %% of its MAE (%.4f against %.4f): %s",
                    q_seconds, best$label, best$seconds, best$mae, q_mae, verdict(ratio))
    if (best$label != fastest$label) {
      text <- sprintf("%s; the fastest peer, %s (%.2f s, MAE %.4f), is less accurate", text,
                      fastest$label, fastest$seconds, fastest$mae)
    }
    return(list(ratio = ratio, peer = best$label, text = text))
  }
  ratio <- q_seconds / fastest$seconds
  list(ratio = ratio, peer = NA_character_,
       text = sprintf(paste("No peer within 1 %% of Quvera's MAE (%.4f; most accurate peer %s,",
                            "%.4f); against the fastest peer, %s %.2f s: %s"),
                      q_mae, peers$label[which.min(peers$mae)], min(peers$mae), fastest$label,
                      fastest$seconds, verdict(ratio)))
}

# A seconds-and-MAE cell, or why there is none.
run_cell <- function(seconds, mae, failed) {
  ifelse(is.na(failed), sprintf("%s s, %.4f", fmt(seconds, 2), mae), failed)
}
