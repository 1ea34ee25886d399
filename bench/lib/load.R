# The one way the benchmark's code is loaded, by the runner and by every child
# process it starts: the shared helpers of lib/, then the suites of suites/.
bench_source <- function(root, suites = TRUE) {
  env <- globalenv()
  for (f in sort(list.files(file.path(root, "lib"), pattern = "[.]R$", full.names = TRUE))) {
    if (basename(f) != "load.R") sys.source(f, envir = env)
  }
  if (suites) {
    for (f in sort(list.files(file.path(root, "suites"), pattern = "[.]R$", full.names = TRUE))) {
      sys.source(f, envir = env)
    }
  }
  invisible(root)
}
