# Where the package under test and the comparison packages come from, what
# is missing and how to install it, and the line that names the machine a
# result was measured on.

bench_root <- function() getOption("quvera.bench.root", "bench")

# Raw results, logs and resumable stores: ignored by git and by R CMD build.
bench_results_dir <- function() {
  dir <- file.path(bench_root(), "results")
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  dir
}

# The library holding the Quvera build to test: $QUVERA_LIB when set, else
# the first library on the path (R_LIBS) that has Quvera, else the project's
# .Rlib. The comparison packages' library: $QUVERA_PEERLIB, else
# bench/peerlib (where bench/install-peers.sh puts them) when it exists.
# Returns the libraries for the children, the package under test first.
bench_libraries <- function(root) {
  project <- dirname(root)
  chosen <- Sys.getenv("QUVERA_LIB")
  if (!nzchar(chosen)) {
    has <- vapply(.libPaths(), function(l) file.exists(file.path(l, "Quvera", "DESCRIPTION")),
                  logical(1))
    chosen <- if (any(has)) .libPaths()[has][1] else file.path(project, ".Rlib")
  }
  peer <- Sys.getenv("QUVERA_PEERLIB")
  if (!nzchar(peer)) peer <- file.path(root, "peerlib")
  libs <- c(chosen, if (dir.exists(peer)) peer, .libPaths())
  list(quvera = chosen, peer = if (dir.exists(peer)) peer else NA_character_,
       all = unique(normalizePath(libs[dir.exists(libs)], mustWork = FALSE)))
}

# How to get each package the suites use.
install_hint <- function(package) {
  if (package == "Quvera") {
    return(paste("build and install it from the project root with",
                 "`bash tools/install.sh .Rlib`",
                 "(or set QUVERA_LIB=<lib> to a library that has it)"))
  }
  paste("run `bash bench/install-peers.sh` from the project root (library bench/peerlib,",
        "found by default; elsewhere set QUVERA_PEERLIB=<peer-lib>)")
}

missing_packages <- function(packages, libs) {
  found <- vapply(packages, function(p) nzchar(system.file(package = p, lib.loc = libs)),
                  logical(1))
  packages[!found]
}

# Stops with one message naming every missing package and how to get it.
check_packages <- function(packages, libs) {
  missing <- missing_packages(packages, libs)
  if (length(missing)) {
    hints <- sprintf("  %s: %s", missing, vapply(missing, install_hint, ""))
    stop(paste(c("missing packages:", hints), collapse = "\n"), call. = FALSE)
  }
  invisible(TRUE)
}

# Why a contender cannot run: the first of its packages that no library
# has, with the reason bench/install-peers.sh recorded in the peer library
# (NA when all are there).
unavailable_reason <- function(packages, libs) {
  missing <- missing_packages(packages, libs)
  if (!length(missing)) return(NA_character_)
  recorded <- unlist(lapply(file.path(libs, "not-installed.txt"), function(f) {
    if (file.exists(f)) readLines(f, warn = FALSE)
  }))
  why <- sub("^[^:]*: ", "", grep(paste0("^", missing[1], ": "), recorded, value = TRUE))
  sprintf("not installed: %s", if (length(why)) why[1] else install_hint(missing[1]))
}

package_version_in <- function(package, libs) {
  desc <- suppressWarnings(utils::packageDescription(package, lib.loc = libs))
  if (inherits(desc, "packageDescription")) desc$Version else NA_character_
}

# The commit of the project's working tree, marked when the package's own
# sources differ from it.
git_commit <- function(root) {
  project <- dirname(root)
  run <- function(args) {
    suppressWarnings(tryCatch(system2("git", c("-C", shQuote(project), args), stdout = TRUE,
                                      stderr = FALSE), error = function(e) character(0)))
  }
  commit <- run(c("rev-parse", "--short", "HEAD"))
  if (!length(commit)) return("unknown")
  changed <- run(c("status", "--porcelain", "--", "R", "src", "DESCRIPTION", "NAMESPACE"))
  if (length(changed)) paste(commit, "with uncommitted changes to the package") else commit
}

# The last two components of a library's path: what it is, not where.
library_name <- function(path) {
  if (!nzchar(path)) return("R's internal")
  parts <- strsplit(path, "/", fixed = TRUE)[[1]]
  paste(utils::tail(parts[nzchar(parts)], 2), collapse = "/")
}

# One line naming what a published number depends on.
machine_line <- function(root, libs) {
  cpu <- tryCatch({
    model <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
    sub("^model name\\s*:\\s*", "", model[1])
  }, error = function(e) "unknown processor")
  threads <- Sys.getenv("OPENBLAS_NUM_THREADS")
  peers <- c("softImpute", "missMDA", "mice", "Amelia", "mdgc", "missRanger")
  # A run held to some of the cores (taskset) says so.
  cores <- parallel::detectCores()
  usable <- length(tryCatch(parallel::mcaffinity(), error = function(e) NULL))
  cores <- if (usable > 0L && usable < cores) sprintf("%d of %d cores", usable, cores) else
    sprintf("%d cores", cores)
  sprintf("%s, %s; %s; BLAS %s, LAPACK %s %s%s; Quvera %s at commit %s; %s; %s",
          cpu, cores, R.version.string,
          library_name(extSoftVersion()[["BLAS"]]), library_name(La_library()), La_version(),
          if (nzchar(threads)) sprintf(" (OPENBLAS_NUM_THREADS=%s)", threads) else "",
          package_version_in("Quvera", libs), git_commit(root),
          paste(peers, vapply(peers, package_version_in, "", libs = libs), collapse = ", "),
          format(Sys.Date()))
}
