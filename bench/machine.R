# What a published number depends on: R, the BLAS and LAPACK in use, the
# processor, the cores, and the package version and commit measured.
machine_lines <- function() {
  si <- utils::sessionInfo()
  cpu <- tryCatch({
    lines <- readLines("/proc/cpuinfo", warn = FALSE)
    model <- sub("^model name\\s*:\\s*", "", grep("^model name", lines, value = TRUE))
    if (length(model)) model[1] else NA_character_
  }, error = function(e) NA_character_)
  commit <- tryCatch(suppressWarnings(system("git rev-parse --short HEAD",
                                             intern = TRUE, ignore.stderr = TRUE)),
                     error = function(e) character(0))
  c(sprintf("R:         %s on %s", R.version.string, si$running),
    sprintf("BLAS:      %s (extSoftVersion: %s)", si$BLAS, extSoftVersion()[["BLAS"]]),
    sprintf("LAPACK:    %s (La_library: %s, version %s)", si$LAPACK, La_library(), La_version()),
    sprintf("Processor: %s, %d cores (parallel::detectCores)", cpu, parallel::detectCores()),
    sprintf("Quvera:    %s as installed in %s%s", utils::packageVersion("Quvera"),
            dirname(find.package("Quvera")),
            if (length(commit) == 1L) sprintf("; working tree at commit %s", commit) else ""),
    sprintf("Date:      %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z")))
}

# Command-line options of the form --name or --name=value.
parse_options <- function(args = commandArgs(trailingOnly = TRUE)) {
  opts <- list()
  for (a in args) {
    if (!startsWith(a, "--")) stop(sprintf("unexpected argument '%s'", a), call. = FALSE)
    kv <- strsplit(sub("^--", "", a), "=", fixed = TRUE)[[1]]
    opts[[kv[1]]] <- if (length(kv) > 1L) paste(kv[-1], collapse = "=") else TRUE
  }
  opts
}

# A comma-separated option as a vector, checked against the known names.
option_names <- function(value, known, what) {
  if (is.null(value)) return(known)
  picked <- strsplit(value, ",", fixed = TRUE)[[1]]
  bad <- setdiff(picked, known)
  if (length(bad)) {
    stop(sprintf("unknown %s: %s; known: %s", what, paste(bad, collapse = ", "),
                 paste(known, collapse = ", ")), call. = FALSE)
  }
  picked
}
