# A fit too large for the machine's memory is refused before it starts, with
# what it needs, rather than failing (or being killed by the system) after
# minutes of work.

# Copies of the data's n x p matrix of doubles that one job (a fold or the
# fit on all cells) holds at its peak: in the native run L, Theta, Z, the
# previous Z, L + Theta / rho and the cell lists; in R the job's data, its
# centred problem, the returned L and the stored path. The calling process
# holds the data, its model, the folds and the result. Both counts come from
# peaks that the benchmark's scale suite measured over the whole process
# tree, and lie above the latest of them; garbage that R has not yet
# collected can come on top.
copies_per_job <- 16
copies_of_caller <- 8

# The factored solver holds the data as observed cells (column, value and
# fold: bytes_per_observed each) once, shared by its jobs; each job adds
# per observed cell its residual slopes and per row factor matrices of a
# rank that stays below factor_width on survey data. The caller adds, at
# the end, the completed copy of the data, and room for R's garbage. The
# counts lie above the peaks that the benchmark's scale suite measures
# (bench/summary/scale.md).
bytes_per_observed <- 16
job_bytes_per_observed <- 24
factor_width <- 40
factor_copies <- 6
dense_copies_factored <- 2

# Bytes a fit of the n x p matrix `dims` with `observed` observed cells
# needs on `model` (see models.R) with `jobs` jobs running at once.
memory_needed <- function(dims, jobs, model = admm_model, observed = prod(dims)) {
  model$memory(dims, jobs, observed)
}

# Bytes the machine can give: the option quvera.memory_limit when set, else
# MemAvailable of /proc/meminfo where there is one; NA when unknown.
memory_available <- function() {
  limit <- getOption("quvera.memory_limit")
  if (!is.null(limit)) return(as.numeric(limit))
  if (!file.exists("/proc/meminfo")) return(NA_real_)
  line <- grep("^MemAvailable:", readLines("/proc/meminfo", warn = FALSE), value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * kilobyte
}

# The available memory; when it falls short of `needed`, first R's garbage
# and the heap that R freed but the C library still holds go back to the
# system (after reading large data, that can be several copies of them).
memory_available_after_release <- function(needed) {
  available <- memory_available()
  if (is.na(available) || needed <= available) return(available)
  release_memory()
  memory_available()
}

# Stops with an error when a fit of the n x p matrix `dims` with
# `observed` observed cells, with `jobs` jobs at a time on `model`, needs
# more memory than is available; does nothing when the available memory is
# unknown.
check_memory <- function(dims, jobs = 1L, model = admm_model, observed = prod(dims)) {
  needed <- memory_needed(dims, jobs, model, observed)
  available <- memory_available_after_release(needed)
  if (is.na(available) || needed <= available) return(invisible(needed))
  stop(sprintf(paste0("this fit needs about %s of memory (a %.0f x %.0f matrix, %d job%s at ",
                      "a time, each holding %s), more than the %s available; ",
                      "fit fewer respondents or items%s"),
               format_bytes(needed), dims[[1]], dims[[2]], jobs, if (jobs == 1L) "" else "s",
               model$memory_held, format_bytes(available),
               if (jobs > 1L) ", or use fewer cores (vorn_control(cores = 1))" else ""),
       call. = FALSE)
}

# vorn_mi() holds, before its draws, the data, their model's standardised
# copy, its observed cells, its missingness and the predictions for
# matching; each draw holds the predictions of its model, the uniform
# numbers and attenuations of its missing answers and its completed copy
# (the donor pools are built natively each time they are read, not kept);
# each imputation drawn is kept as a completed copy until its imputed
# answers go into the "mids" object. The counts lie above the peak over
# the process tree that the benchmark measured for m = 5 on two forked
# draws (bench/README.md, Findings).
mi_copies_of_caller <- 8
mi_copies_per_draw <- 9
mi_copies_per_imputation <- 1.5

# Bytes vorn_mi() on the n x p matrix `dims` needs for `m` imputations with
# `jobs` draws at a time.
memory_needed_mi <- function(dims, m, jobs) {
  8 * prod(as.numeric(dims)) *
    (mi_copies_of_caller + jobs * mi_copies_per_draw + m * mi_copies_per_imputation)
}

# Stops with an error when those imputations need more memory than is
# available.
check_memory_mi <- function(dims, m, jobs) {
  needed <- memory_needed_mi(dims, m, jobs)
  available <- memory_available_after_release(needed)
  if (is.na(available) || needed <= available) return(invisible(needed))
  stop(sprintf(paste0("these %d imputations need about %s of memory (a %.0f x %.0f matrix, %d ",
                      "draw%s at a time, each holding several copies of it), more than the %s ",
                      "available; impute fewer respondents or items%s"),
               m, format_bytes(needed), dims[[1]], dims[[2]], jobs, if (jobs == 1L) "" else "s",
               format_bytes(available),
               if (jobs > 1L) ", or use fewer cores (control = vorn_control(cores = 1))" else ""),
       call. = FALSE)
}

# Bytes of a kilobyte, as /proc/meminfo counts them.
kilobyte <- 1024

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  power <- max(0L, min(length(units) - 1L, floor(log(bytes, kilobyte))))
  sprintf("%.*f %s", if (power == 0L) 0L else 1L, bytes / kilobyte^power, units[power + 1L])
}

# The same check on the data as given, before any work on them: a fit that
# cannot fit in memory is refused at once rather than after its data were
# read. It counts every column, so it errs on the generous side.
check_memory_early <- function(x, control, loss) {
  dims <- dim(x)
  if (length(dims) != 2L || prod(as.numeric(dims)) < memory_check_min_cells) return(invisible())
  observed <- if (is.data.frame(x)) {
    sum(vapply(x, function(column) sum(!is.na(column)), numeric(1)))
  } else if (is.double(x)) {
    sum(column_summary(x, cap = 0L)$observed)
  } else {
    # Counted as it is: a double copy of an integer matrix would cost twice
    # what this check guards.
    sum(!is.na(x))
  }
  check_memory(dims, model = vorn_model(choose_solver(control, loss, prod(as.numeric(dims)))),
               observed = observed)
}

# Data smaller than this need too little memory to be worth counting.
memory_check_min_cells <- 1e6
