# Each contender runs in a fresh R process, so that its memory is its own:
# run_child() starts it (callr) and samples the memory of its process tree
# while it runs; measure() times one call inside it.

# In the child: loads the benchmark's code, then runs the job.
child_main <- function(root, fun, args, mark = NULL) {
  options(quvera.bench.mark = mark)
  source(file.path(root, "lib", "load.R"))
  bench_source(root)
  do.call(fun, args)
}

status_kb <- function(field, pid = "self") {
  line <- grep(paste0("^", field, ":"), readLines(sprintf("/proc/%s/status", pid), warn = FALSE),
               value = TRUE)
  if (!length(line)) NA_real_ else as.numeric(gsub("[^0-9]", "", line))
}

# Proportional set size of a process and all its descendants, in kB: shared
# pages are split among the processes sharing them, so forked workers'
# copy-on-write pages count once.
tree_pss_kb <- function(pid) {
  handle <- tryCatch(ps::ps_handle(pid), error = function(e) NULL)
  if (is.null(handle)) return(0)
  kids <- tryCatch(ps::ps_children(handle, recursive = TRUE), error = function(e) list())
  pids <- c(pid, vapply(kids, function(k) tryCatch(ps::ps_pid(k), error = function(e) NA_integer_),
                        integer(1)))
  sum(vapply(pids[!is.na(pids)], function(p) {
    lines <- tryCatch(suppressWarnings(readLines(sprintf("/proc/%d/smaps_rollup", p))),
                      error = function(e) character(0))
    pss <- grep("^Pss:", lines, value = TRUE)
    if (length(pss)) as.numeric(gsub("[^0-9]", "", pss[1])) else 0
  }, numeric(1)))
}

# In the child: the value of `expr`, its wall and CPU seconds (this process
# and the workers it waited for), the resident memory before it and the peak
# during it (the peak counter is reset first), in kB. Before the clock
# starts, the namespaces of `packages` are loaded and `warm` (a tiny call of
# the same contender) runs once per process and `key` (the contender's
# name), so neither loading a package nor the first touch of its compiled
# code is timed.
measure <- function(expr, packages = character(0), warm = NULL, key = "contender") {
  warm_up(packages, warm, key)
  invisible(gc(verbose = FALSE))
  before <- status_kb("VmRSS")
  # Tells run_child() that the timed call starts: the peak it samples
  # counts from here, without the making of the data.
  mark <- getOption("quvera.bench.mark")
  if (!is.null(mark)) file.create(mark)
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  cpu <- function(t) sum(t[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
  t0 <- proc.time()
  value <- expr
  t1 <- proc.time()
  list(value = value, seconds = (t1 - t0)[["elapsed"]], cpu = cpu(t1) - cpu(t0),
       rss_before_kb = before, hwm_kb = status_kb("VmHWM"))
}

warmed <- new.env()

warm_up <- function(packages, warm, key) {
  for (p in packages) loadNamespace(p)
  if (is.function(warm) && is.null(warmed[[key]])) {
    # A contender that fails on the tiny data fails again, timed, on the real
    # data: its error is reported from there.
    try(suppressWarnings(suppressMessages(warm())), silent = TRUE)
    assign(key, TRUE, envir = warmed)
  }
  invisible(NULL)
}

# Runs `fun` (the name of a function of the benchmark's files) with `args`
# in a fresh R process on the run's libraries, sampling the process tree's
# memory every 0.2 s. Jobs return a list; a job that measured one call
# returns measure()'s list, and gets `tree_peak_kb`: the largest sample from
# the start of the timed call, or the call's own peak when larger (spikes
# shorter than the interval are missed). A failed job gives an error
# condition whose message ends with the last lines of the child's log.
# With `timeout` (seconds), a child still running then is stopped with its
# workers, and the result is list(timed_out = TRUE) with its seconds and peak.
# `env`: environment variables the child starts with (named strings).
run_child <- function(ctx, fun, args = list(), label = fun, timeout = Inf, env = NULL) {
  logs <- file.path(ctx$results, "logs")
  dir.create(logs, recursive = TRUE, showWarnings = FALSE)
  log <- file.path(logs, paste0(gsub("[^A-Za-z0-9_.-]+", "_", label), ".log"))
  mark <- tempfile("measure-start-")
  on.exit(unlink(mark), add = TRUE)
  proc <- callr::r_bg(child_main, list(ctx$root, fun, args, mark), libpath = ctx$libs,
                      stdout = log, stderr = "2>&1", system_profile = FALSE,
                      user_profile = FALSE, supervise = TRUE,
                      env = c(callr::rcmd_safe_env(), env))
  peak <- 0
  measuring <- FALSE
  started <- Sys.time()
  repeat {
    if (!measuring && file.exists(mark)) {
      measuring <- TRUE
      peak <- 0
    }
    peak <- max(peak, tree_pss_kb(proc$get_pid()))
    if (!proc$is_alive()) break
    elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    if (elapsed > timeout) {
      proc$kill_tree()
      return(list(timed_out = TRUE, seconds = elapsed, tree_peak_kb = peak))
    }
    proc$wait(200)
  }
  out <- tryCatch(proc$get_result(), error = function(e) e)
  if (inherits(out, "error")) {
    tail <- if (file.exists(log)) utils::tail(readLines(log, warn = FALSE), 8) else character(0)
    msg <- conditionMessage(if (!is.null(out$parent)) out$parent else out)
    return(simpleError(paste(c(sprintf("%s failed: %s", label, msg), tail), collapse = "\n")))
  }
  out$tree_peak_kb <- max(peak, if (is.numeric(out$hwm_kb)) out$hwm_kb else 0)
  out
}

# run_child() for one contender of a comparison: one whose packages are
# missing, that fails or that is stopped at `timeout` gives a list with
# `failed` (why, for the tables) in place of stopping the suite.
run_contender <- function(ctx, fun, args, label, packages, timeout = Inf, env = NULL) {
  why <- unavailable_reason(packages, ctx$libs)
  if (!is.na(why)) return(list(failed = why))
  out <- run_child(ctx, fun, args, label = label, timeout = timeout, env = env)
  if (inherits(out, "error")) {
    ctx$log("%s", conditionMessage(out))
    return(list(failed = failure_text(out)))
  }
  if (isTRUE(out$timed_out)) out$failed <- sprintf("not finished in %.0f s (stopped)", timeout)
  out
}

# The first line of a child's error, without the label, fit for a table cell.
failure_text <- function(err) {
  msg <- strsplit(conditionMessage(err), "\n", fixed = TRUE)[[1]][1]
  msg <- gsub("[|[:space:]]+", " ", sub("^[^:]* failed: ", "", msg))
  paste("failed:", if (nchar(msg) > 160) paste0(substr(msg, 1, 157), "...") else msg)
}

# `a`, or `b` when `a` is NULL (R before 4.4 has no such operator).
`%||%` <- function(a, b) if (is.null(a)) b else a
