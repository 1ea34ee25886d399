.onLoad <- function(libname, pkgname) {
  # mice takes its complete() from tidyr, but may one day have its own.
  for (pkg in c("tidyr", "mice")) {
    register_method_when_loaded(pkg, "complete", "vorn", complete_vorn_as_data)
    register_method_when_loaded(pkg, "complete", "vorn_mids", complete_mids_as_data)
  }
}
