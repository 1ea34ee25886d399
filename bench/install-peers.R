# Called by install-peers.sh with the peer library: installs from the
# machine's configured repository, by name, each wanted package that no
# library on the path has (or has older than another wanted package needs),
# then names what is still missing and why.
#   Rscript bench/install-peers.R <peer-lib>

wanted <- c("softImpute", "missMDA", "mice", "Amelia", "mdgc", "missRanger", "psych",
            "psychTools", "lavaan", "callr", "ps")

lib <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(lib)) stop("usage: Rscript bench/install-peers.R <peer-lib>", call. = FALSE)
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
if (identical(getOption("repos")[["CRAN"]], "@CRAN@")) {
  stop("no CRAN repository is configured (options(repos)): set one in Rprofile.site",
       call. = FALSE)
}

installed_version <- function(p) {
  v <- suppressWarnings(utils::packageDescription(p, fields = "Version"))
  if (is.na(v)) NA_character_ else v
}

# Version floors that the wanted packages' current releases set on their
# dependencies, e.g. missRanger on ranger.
too_old <- function(db, packages) {
  fields <- c("Depends", "Imports", "LinkingTo")
  reqs <- unlist(lapply(intersect(packages, rownames(db)), function(p) {
    txt <- paste(stats::na.omit(db[p, fields]), collapse = ",")
    strsplit(gsub("\\s+", "", txt), ",", fixed = TRUE)[[1]]
  }))
  reqs <- grep(">=", reqs, fixed = TRUE, value = TRUE)
  name <- sub("\\(.*", "", reqs)
  floor <- sub(".*>=([^)]*)\\).*", "\\1", reqs)
  old <- vapply(seq_along(name), function(i) {
    have <- installed_version(name[i])
    name[i] != "R" && !is.na(have) && package_version(have) < package_version(floor[i])
  }, logical(1))
  unique(name[old])
}

db <- utils::available.packages()
absent <- wanted[is.na(vapply(wanted, installed_version, ""))]
todo <- unique(c(absent, too_old(db, absent)))
offered <- intersect(todo, rownames(db))
if (length(offered)) {
  cat("install-peers: installing", paste(offered, collapse = ", "), "into", lib, "\n")
  problems <- character(0)
  withCallingHandlers(
    utils::install.packages(offered, lib = lib, dependencies = NA, quiet = TRUE,
                            Ncpus = 2L),
    warning = function(w) {
      problems <<- c(problems, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (length(problems)) cat(paste0("  ", problems), sep = "\n")
} else {
  cat("install-peers: nothing to install\n")
}

# Why a package the repository does not offer for this R is missing.
why_missing <- function(p) {
  if (p %in% rownames(db)) return("its installation failed (see the messages above)")
  any_r <- utils::available.packages(filters = list())
  if (!p %in% rownames(any_r)) return("the repository does not have it")
  needs <- regmatches(any_r[p, "Depends"], regexpr("R \\([^)]*\\)", any_r[p, "Depends"]))
  sprintf("the repository's version %s needs %s; this is %s.%s", any_r[p, "Version"],
          if (length(needs)) needs else "another R or platform", R.version$major,
          R.version$minor)
}

# The runner reads the reasons from here to put them in its tables.
state <- vapply(wanted, installed_version, "")
reasons <- vapply(wanted[is.na(state)], why_missing, "")
record <- file.path(lib, "not-installed.txt")
if (length(reasons)) writeLines(sprintf("%s: %s", names(reasons), reasons), record) else
  unlink(record)
for (p in wanted) {
  if (is.na(state[[p]])) {
    cat(sprintf("  %-11s NOT INSTALLED: %s\n", p, reasons[[p]]))
  } else {
    where <- dirname(find.package(p))
    cat(sprintf("  %-11s %-9s %s\n", p, state[[p]],
                if (normalizePath(where) == normalizePath(lib)) "peer library" else where))
  }
}
if (anyNA(state)) quit(status = 1)
