# Runs R code in a fresh R process that sees the libraries of this one, and
# returns what it printed.
run_in_fresh_r <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(code, script)
  old <- Sys.getenv("R_LIBS")
  on.exit(Sys.setenv(R_LIBS = old), add = TRUE)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE))
  paste(out, collapse = "\n")
}
