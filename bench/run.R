# The benchmark's one runner: each suite checks that what it times agrees,
# runs every contender in its own R process, prints one table per suite with
# ratios measured in the same run, keeps the raw results in bench/results/
# (not tracked) and rewrites its section of bench/summary/<suite>.md.
#
#   Rscript bench/run.R quick|full [--only=SUITE,...] [--reps=N] [--designs=NAME,...]
#                                  [--data=NAME,...] [--max-n=N]
#
#   quick    a few minutes: small data, few splits and replications
#   full     every data set, split, size and design (hours; the imputation
#            suite's store resumes where an interrupted run stopped)
#   --only   some of the suites: accuracy, main, scale, iteration, imputation
#   --reps   at most N replications per design and method in the imputation
#            suite's coverage study
#   --designs the imputation suite's coverage study on these designs only
#            (names as in bench/lib/mi-designs.R), without its timing
#            comparison
#   --data   the accuracy and main suites on these data sets only (names as
#            in bench/lib/datasets.R)
#   --max-n  the scale suite's sizes up to N rows only
#
# The package under test: $QUVERA_LIB, else the first library of R_LIBS that
# has Quvera, else the project's .Rlib (`bash tools/install.sh .Rlib`). The
# comparison packages: $QUVERA_PEERLIB, default bench/peerlib (installed by
# `bash bench/install-peers.sh`). Run from anywhere; Linux only (it reads
# /proc).

suite_order <- c("accuracy", "main", "scale", "iteration", "imputation")

usage <- function() {
  cat("usage: Rscript bench/run.R quick|full [--only=SUITE,...] [--reps=N]",
      " [--designs=NAME,...] [--data=NAME,...] [--max-n=N]\n", "suites: ", paste(suite_order, collapse = ", "), "\n", sep = "")
}

parse_args <- function(args) {
  opts <- list(mode = NULL, only = suite_order, reps = NULL, designs = NULL, data = NULL,
               max_n = NULL)
  for (a in args) {
    if (a %in% c("quick", "full")) {
      opts$mode <- a
    } else if (startsWith(a, "--only=")) {
      opts$only <- strsplit(sub("^--only=", "", a), ",", fixed = TRUE)[[1]]
    } else if (grepl("^--reps=[0-9]+$", a)) {
      opts$reps <- as.integer(sub("^--reps=", "", a))
    } else if (startsWith(a, "--data=")) {
      opts$data <- strsplit(sub("^--data=", "", a), ",", fixed = TRUE)[[1]]
    } else if (grepl("^--max-n=[0-9]+$", a)) {
      opts$max_n <- as.numeric(sub("^--max-n=", "", a))
    } else if (startsWith(a, "--designs=")) {
      opts$designs <- strsplit(sub("^--designs=", "", a), ",", fixed = TRUE)[[1]]
    } else {
      usage()
      stop(sprintf("unexpected argument '%s'", a), call. = FALSE)
    }
  }
  if (is.null(opts$mode)) {
    usage()
    stop("say quick or full", call. = FALSE)
  }
  unknown <- setdiff(opts$only, suite_order)
  if (length(unknown)) {
    stop(sprintf("unknown suite: %s", paste(unknown, collapse = ", ")), call. = FALSE)
  }
  opts$only <- intersect(suite_order, opts$only)
  if (!is.null(opts$designs) && !"imputation" %in% opts$only) {
    stop("--designs picks designs of the imputation suite, which this run leaves out",
         call. = FALSE)
  }
  opts
}

main <- function() {
  opts <- parse_args(commandArgs(trailingOnly = TRUE))
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  root <- dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  if (!requireNamespace("callr", quietly = TRUE)) {
    stop("the runner needs the R package callr: on Debian `apt-get install r-cran-callr`",
         call. = FALSE)
  }
  source(file.path(root, "lib", "load.R"))
  options(quvera.bench.root = root)
  bench_source(root)
  # Unknown design names stop the run before anything runs.
  for (d in opts$designs) mi_design(d)
  unknown <- setdiff(opts$data, names(bench_data_sets()))
  if (length(unknown)) stop(sprintf("unknown data set: %s", paste(unknown, collapse = ", ")),
                            call. = FALSE)
  libs <- bench_libraries(root)
  suites <- lapply(stats::setNames(opts$only, opts$only), function(s) get(paste0("suite_", s)))
  check_packages(unique(c("callr", "ps", unlist(lapply(suites, `[[`, "packages")))), libs$all)

  machine <- machine_line(root, libs$all)
  cat(sprintf("Benchmark, %s mode: %s\n", opts$mode, paste(opts$only, collapse = ", ")))
  cat(sprintf("Machine: %s\n", machine))
  cat(sprintf("Quvera from %s; peers from %s\n\n", libs$quvera,
              if (is.na(libs$peer)) "the default library path" else libs$peer))
  ctx <- list(root = root, results = bench_results_dir(), libs = libs$all, mode = opts$mode,
              reps = opts$reps, designs = opts$designs, data = opts$data, max_n = opts$max_n,
              log = function(fmt, ...) {
                cat(sprintf("[%s] %s\n", format(Sys.time(), "%H:%M:%S"), sprintf(fmt, ...)))
              })
  started <- proc.time()[["elapsed"]]
  failed <- character(0)
  for (name in names(suites)) {
    t0 <- proc.time()[["elapsed"]]
    lines <- tryCatch(suites[[name]]$run(ctx), error = function(e) e)
    minutes <- (proc.time()[["elapsed"]] - t0) / 60
    if (inherits(lines, "error")) {
      failed <- c(failed, name)
      cat(sprintf("\n== %s: FAILED after %.1f minutes ==\n%s\n\n", name, minutes,
                  conditionMessage(lines)))
      next
    }
    cat(sprintf("\n== %s (%.1f minutes) ==\n", name, minutes))
    cat(lines, sep = "\n")
    cat("\n")
    write_summary(root, name, suites[[name]]$title, opts$mode, machine, lines, minutes)
  }
  cat(sprintf("Total %.1f minutes. Summaries: bench/summary/; raw results: bench/results/.\n",
              (proc.time()[["elapsed"]] - started) / 60))
  if (length(failed)) {
    cat(sprintf("Failed: %s\n", paste(failed, collapse = ", ")))
    quit(status = 1)
  }
}

main()
