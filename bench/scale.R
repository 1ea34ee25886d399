# How the main job (vorn_cv() + complete(), defaults) scales with the number
# of respondents, on simulated planned-missingness questionnaires: each
# respondent answers a random subset of the items, answers on 1..5 cut from
# a 6-factor model. Every run is a fresh Rscript child, so its memory is its
# own; 5 % of the observed answers are held out and score the completion.
#
#   R_LIBS=<lib> Rscript bench/scale.R [options]
#
#   --sizes=a,b        numbers of respondents of the table (default 5000,10000,20000,40000)
#   --p=N              items (default 150)
#   --missing=F        share of the cells unanswered (default 0.6)
#   --big              also 200,000 x 300 with 70 % missing
#   --mice             also mice (pmm, m = 1, maxit = 5) on 20,000 x 150
#   --out=FILE         copy of the report (default bench/scale.out)
#
# Peak memory is that of the whole process tree (the forked fold workers
# included), sampled by bench/pss-peak.sh, as a multiple of one n x p matrix
# of doubles; the log-log slope is the least-squares slope of log seconds on
# log n. Run from the package root (Linux: reads /proc).

source("bench/machine.R")

# The questionnaire: six correlated factors, each item loading mainly on one
# of them (a third reverse-keyed) with unique noise making up a unit
# variance; item-specific thresholds cut the latent answer into 1..5. Each
# respondent answers round((1 - missing) * p) items drawn at random.
simulate_planned <- function(n, p, missing, seed = 20261217L, factors = 6L) {
  set.seed(seed)
  phi <- matrix(0.2, factors, factors)
  diag(phi) <- 1
  scores <- matrix(stats::rnorm(n * factors), n, factors) %*% chol(phi)
  loadings <- matrix(stats::rnorm(p * factors, sd = 0.08), p, factors)
  main <- stats::runif(p, 0.45, 0.8) * ifelse(stats::runif(p) < 1 / 3, -1, 1)
  loadings[cbind(seq_len(p), rep_len(seq_len(factors), p))] <- main
  common_var <- rowSums((loadings %*% phi) * loadings)
  latent <- scores %*% t(loadings) +
    sweep(matrix(stats::rnorm(n * p), n, p), 2, sqrt(pmax(1 - common_var, 0.05)), "*")
  base <- stats::qnorm(c(0.1, 0.3, 0.6, 0.85))
  x <- matrix(NA_real_, n, p)
  for (j in seq_len(p)) x[, j] <- findInterval(latent[, j], base + stats::rnorm(1, sd = 0.3)) + 1
  answered <- max(1L, round((1 - missing) * p))
  items <- vapply(seq_len(n), function(i) sample.int(p, answered), integer(answered))
  keep <- cbind(rep(seq_len(n), each = answered), as.vector(items))
  out <- matrix(NA_real_, n, p)
  out[keep] <- x[keep]
  out
}

vm_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# One measured run, in this (child) process: prints one line "RESULT <dput>".
run_child <- function(job) {
  n <- as.integer(job[[1]])
  p <- as.integer(job[[2]])
  missing <- as.numeric(job[[3]])
  method <- job[[4]]
  x <- simulate_planned(n, p, missing)
  set.seed(1)
  observed <- which(!is.na(x))
  hidden <- observed[sample.int(length(observed), round(0.05 * length(observed)))]
  truth <- x[hidden]
  x[hidden] <- NA
  invisible(gc())
  peak_file <- tempfile("pss-")
  system(sprintf("bash bench/pss-peak.sh %d %s &", Sys.getpid(), peak_file))
  t0 <- proc.time()[["elapsed"]]
  times <- proc.time()
  cpu0 <- sum(times[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
  info <- list()
  if (method == "quvera") {
    suppressPackageStartupMessages(library(Quvera))
    set.seed(1)
    cv <- vorn_cv(x, control = vorn_control(progress = FALSE))
    filled <- as.matrix(complete(cv))
    chosen <- which(cv$lambda == cv$lambda_chosen)
    info <- list(lambda = cv$lambda_chosen, rank = cv$rank[chosen],
                 iterations = sum(cv$nb_iter[seq_len(chosen)]))
  } else {
    imp <- suppressWarnings(mice::mice(as.data.frame(x), m = 1, maxit = 5, method = "pmm",
                                       printFlag = FALSE, seed = 1))
    filled <- as.matrix(mice::complete(imp))
  }
  seconds <- proc.time()[["elapsed"]] - t0
  times <- proc.time()
  cpu <- sum(times[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE) - cpu0
  Sys.sleep(0.5)
  tree_kb <- if (file.exists(peak_file)) as.numeric(readLines(peak_file)) else NA
  out <- c(list(n = n, p = p, missing = missing, method = method, seconds = seconds, cpu = cpu,
                mae = mean(abs(filled[hidden] - truth)), tree_kb = tree_kb,
                main_kb = vm_kb("VmHWM"), data_mb = 8 * n * p / 2^20), info)
  cat("RESULT", paste(deparse(out, width.cutoff = 500L), collapse = ""), "\n")
}

# Runs one child and reads its result; NULL when it failed.
measure <- function(n, p, missing, method = "quvera") {
  args <- c("bench/scale.R", sprintf("--child=%d,%d,%g,%s", n, p, missing, method))
  lines <- suppressWarnings(system2("Rscript", args, stdout = TRUE, stderr = TRUE))
  result <- grep("^RESULT ", lines, value = TRUE)
  if (length(result) != 1L) {
    cat(sprintf("  %s on %d x %d failed:\n%s\n", method, n, p,
                paste(utils::tail(lines, 5), collapse = "\n")))
    return(NULL)
  }
  eval(parse(text = sub("^RESULT ", "", result)))
}

print_row <- function(r) {
  cat(sprintf("  %-7s %7d x %3d %4.0f%% %9.1f %9.1f %6s %6s %6s %7.4f %9.0f %8.0f %5.2f\n",
              r$method, r$n, r$p, 100 * r$missing, r$seconds, r$cpu,
              if (is.null(r$iterations)) "-" else r$iterations,
              if (is.null(r$rank)) "-" else r$rank,
              if (is.null(r$lambda)) "-" else format(signif(r$lambda, 3)),
              r$mae, r$tree_kb / 1024, r$main_kb / 1024, r$tree_kb / 1024 / r$data_mb))
}

header <- function() {
  cat(sprintf("  %-7s %13s %5s %9s %9s %6s %6s %6s %7s %9s %8s %5s\n", "method", "n x p", "miss",
              "seconds", "CPU s", "iter", "rank", "lambda", "MAE", "peak MB", "main MB", "x data"))
}

opts <- list()
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(sub("^--", "", a), "=", fixed = TRUE)[[1]]
  opts[[kv[1]]] <- if (length(kv) > 1L) kv[2] else TRUE
}
if (!is.null(opts$child)) {
  run_child(strsplit(opts$child, ",", fixed = TRUE)[[1]])
  quit(save = "no")
}

sizes <- as.integer(strsplit(if (is.null(opts$sizes)) "5000,10000,20000,40000" else opts$sizes,
                             ",", fixed = TRUE)[[1]])
p <- if (is.null(opts$p)) 150L else as.integer(opts$p)
missing <- if (is.null(opts$missing)) 0.6 else as.numeric(opts$missing)
sink(if (is.null(opts$out)) "bench/scale.out" else opts$out, split = TRUE)
cat("Scale: vorn_cv() + complete() with defaults on planned-missingness questionnaires\n")
cat(machine_lines(), sep = "\n")
cat("CPU s: of the process and its forks (the machine is shared: wall seconds are noisy);",
    "iter: iterations of the refit up to the chosen penalty; peak MB: the process tree;",
    "x data: peak over one n x p double matrix\n\n")
header()
rows <- list()
for (n in sizes) {
  r <- measure(n, p, missing)
  if (!is.null(r)) {
    print_row(r)
    rows[[length(rows) + 1L]] <- r
  }
}
if (length(rows) >= 2L) {
  secs <- vapply(rows, `[[`, 0, "seconds")
  ns <- vapply(rows, `[[`, 0, "n")
  mem <- vapply(rows, `[[`, 0, "tree_kb")
  cpus <- vapply(rows, `[[`, 0, "cpu")
  cat(sprintf("\n  log-log slope over n: seconds %.2f, CPU seconds %.2f, peak memory %.2f\n",
              stats::coef(stats::lm(log(secs) ~ log(ns)))[[2]],
              stats::coef(stats::lm(log(cpus) ~ log(ns)))[[2]],
              stats::coef(stats::lm(log(mem) ~ log(ns)))[[2]]))
}
if (isTRUE(opts$mice)) {
  cat("\n")
  r <- measure(20000L, 150L, 0.6, "mice")
  if (!is.null(r)) print_row(r)
}
if (isTRUE(opts$big)) {
  cat("\nGoal: 200,000 x 300, 70 % missing, in at most 600 s and 6 x the data matrix\n")
  r <- measure(200000L, 300L, 0.7)
  if (!is.null(r)) {
    print_row(r)
    cat(sprintf("  time %s, memory %s\n", if (r$seconds <= 600) "met" else "NOT met",
                if (r$tree_kb / 1024 <= 6 * r$data_mb) "met" else "NOT met"))
  }
}
sink()
