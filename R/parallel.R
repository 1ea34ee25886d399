# Where the jobs of one call (cross-validation folds and the refit, the
# imputations of vorn_mi()) run, and how many BLAS threads each gets.
#
# A future plan that the user set (multisession, a cluster, a batch
# scheduler) decides: the jobs go through future.apply on that plan.
# Without one, they run in forked processes on this machine when the
# problem is large enough for that to pay, and in this process otherwise.
# Each job draws its random numbers from a stream of its own, made here
# from the caller's seed, so results do not depend on where the jobs ran.

# Problems of fewer cells run in one process: below it, starting forks and
# BLAS threads costs more than the work they share out (bench/README.md, Findings).
# The option quvera.fork_min_cells moves the bound.
parallel_min_cells <- 2e5

parallel_threshold <- function() {
  getOption("quvera.fork_min_cells", parallel_min_cells)
}

# Runs the functions in `jobs` (no arguments) and returns their results in
# order. `cells`, the size of the problem, decides between forks and this
# process when no plan is set; `cores` caps the forks. With `seeded`, each
# job runs with its own L'Ecuyer-CMRG stream, drawn from the caller's
# stream once for all jobs. An error in a job is raised here.
run_jobs <- function(jobs, cores, cells, seeded = FALSE) {
  seeds <- if (seeded) job_seeds(length(jobs)) else vector("list", length(jobs))
  run <- function(i) with_job_seed(seeds[[i]], jobs[[i]]())
  if (user_plan_is_set()) {
    if (!requireNamespace("future.apply", quietly = TRUE)) {
      stop(paste("a future plan is set, and running Quvera's jobs on it needs the package",
                 "future.apply; install it, or call future::plan(\"sequential\")"),
           call. = FALSE)
    }
    # future.apply draws its own streams from the caller's generator; the
    # jobs use theirs, so the caller's stream is left as it was.
    caller_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    out <- future.apply::future_lapply(seq_along(jobs), function(i) {
      .Call(`_Quvera_blas_threads`, 1L)
      run(i)
    }, future.seed = seeded, future.packages = "Quvera")
    if (!is.null(caller_seed)) assign(".Random.seed", caller_seed, envir = globalenv())
    return(out)
  }
  if (use_forks(cores, cells)) {
    release_memory()
    # mc.cleanup: on an interrupt or an error here, the workers still
    # running are killed, so none outlives the call.
    out <- without_lost_result_warning(parallel::mclapply(seq_along(jobs), function(i) {
      # The jobs already share the cores: one BLAS thread each.
      .Call(`_Quvera_blas_threads`, 1L)
      # Test hook: the worker of job i dies as one killed by the system.
      if (identical(getOption("quvera.kill_job"), i)) tools::pskill(Sys.getpid(), tools::SIGKILL)
      run(i)
    }, mc.cores = min(cores, length(jobs)), mc.preschedule = FALSE, mc.cleanup = TRUE))
    check_job_results(out, length(jobs))
    return(out)
  }
  with_blas_threads_for(cells, lapply(seq_along(jobs), run))
}

# Raises a job's error here; a worker that died (killed, or out of memory)
# leaves NULL where its result should be, which no job returns, and
# mclapply only warns of it: that is an error too, not a missing fold.
check_job_results <- function(out, n) {
  for (o in out) {
    if (inherits(o, "try-error")) stop(attr(o, "condition"))
  }
  died <- which(vapply(seq_len(n), function(i) i > length(out) || is.null(out[[i]]), TRUE))
  if (length(died) > 0L) {
    stop(sprintf(paste0("the worker process of job%s %s ended without a result (killed, ",
                        "perhaps for lack of memory); run again, or with fewer cores ",
                        "(vorn_control(cores = 1))"),
                 if (length(died) > 1L) "s" else "", paste(died, collapse = ", ")),
         call. = FALSE)
  }
}

# mclapply's warning of a worker that delivered no result: the error of
# check_job_results() says it in Quvera's words.
without_lost_result_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("did not deliver", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
}

# How many jobs run at once on this machine: up to `cores` forks, else one.
# On a plan the user set, the workers' memory is theirs (perhaps on other
# machines), and this process holds one job's share at most.
jobs_at_once <- function(cores, cells, n) {
  if (!user_plan_is_set() && use_forks(cores, cells)) min(cores, n) else 1L
}

# Whether the user chose a plan other than the default sequential one.
user_plan_is_set <- function() {
  "future" %in% loadedNamespaces() && !inherits(future::plan(), "sequential")
}

use_forks <- function(cores, cells) {
  cores > 1L && cells >= parallel_threshold() && .Platform$OS.type != "windows"
}

# One L'Ecuyer-CMRG stream per job, the first seeded from the caller's
# generator (which moves on by one draw) and each next one the stream after.
job_seeds <- function(n) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  start <- sample.int(.Machine$integer.max, 1L)
  caller_seed <- get(".Random.seed", envir = globalenv())
  RNGkind("L'Ecuyer-CMRG")
  set.seed(start)
  seeds <- vector("list", n)
  seed <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(n)) {
    seeds[[i]] <- seed
    seed <- parallel::nextRNGStream(seed)
  }
  # The caller's seed holds its kinds of generator too: putting it back
  # restores them.
  assign(".Random.seed", caller_seed, envir = globalenv())
  seeds
}

# Evaluates `expr` with the generator set to `seed` (when given), and puts
# the caller's generator back afterwards.
with_job_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had_seed) get(".Random.seed", envir = globalenv())
  on.exit({
    if (had_seed) assign(".Random.seed", saved, envir = globalenv())
    else rm(".Random.seed", envir = globalenv())
  })
  assign(".Random.seed", seed, envir = globalenv())
  expr
}

# Collects R's garbage and hands the freed heap back to the system, so that
# forked workers neither inherit nor copy it.
release_memory <- function() {
  gc(verbose = FALSE)
  invisible(.Call(`_Quvera_release_memory`))
}

# Runs `expr` with OpenBLAS on one thread when the problem has fewer cells
# than the bound above: its products are then too small to gain from
# threads, whose start-up and waiting cost more. The thread count is put
# back afterwards.
with_blas_threads_for <- function(cells, expr) {
  if (cells >= parallel_threshold()) return(expr)
  with_one_blas_thread(expr)
}

# Runs `expr` with OpenBLAS on one thread, and puts its thread count back.
with_one_blas_thread <- function(expr) {
  before <- .Call(`_Quvera_blas_threads`, 1L)
  on.exit(if (!is.na(before)) .Call(`_Quvera_blas_threads`, before))
  expr
}
