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

# Bytes a fit of `cells` cells needs with `jobs` jobs running at once.
memory_needed <- function(cells, jobs) {
  8 * cells * (copies_of_caller + copies_per_job * jobs)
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

# Stops with an error when a fit of the n x p matrix `dims`, with `jobs`
# jobs at a time, needs more memory than is available; does nothing when
# the available memory is unknown.
check_memory <- function(dims, jobs = 1L) {
  available <- memory_available()
  needed <- memory_needed(prod(as.numeric(dims)), jobs)
  if (is.na(available) || needed <= available) return(invisible(needed))
  stop(sprintf(paste0("this fit needs about %s of memory (a %d x %d matrix, %d job%s at ",
                      "a time, each holding %d copies of it), more than the %s available; ",
                      "fit fewer respondents or items%s"),
               format_bytes(needed), dims[[1]], dims[[2]], jobs, if (jobs == 1L) "" else "s",
               copies_per_job, format_bytes(available),
               if (jobs > 1L) ", or use fewer cores (vorn_control(cores = 1))" else ""),
       call. = FALSE)
}

# Bytes of a kilobyte, as /proc/meminfo counts them.
kilobyte <- 1024

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  power <- max(0L, min(length(units) - 1L, floor(log(bytes, kilobyte))))
  sprintf("%.*f %s", if (power == 0L) 0L else 1L, bytes / kilobyte^power, units[power + 1L])
}
