# mice and tidyr also export a complete(). Where Quvera's generic masks
# theirs, their objects reach Quvera's default method, which hands them on
# to the package they came from.

# The package whose complete() an object is meant for, or NULL. A data frame
# goes to tidyr only when there is something for tidyr to do: given alone,
# or with Quvera's own `lambda`, it is far more likely data that someone
# meant to fill in with a fit, and tidyr would hand it back unchanged.
complete_owner <- function(object, ...) {
  if (inherits(object, "mids")) return("mice")
  if (is.data.frame(object) && ...length() > 0L &&
      !"lambda" %in% names(as.list(substitute(list(...))))) {
    return("tidyr")
  }
  NULL
}

complete_in <- function(pkg, object, ...) {
  if (!package_installed(pkg)) {
    what <- switch(pkg,
                   mice = "a \"mids\" object from mice::mice()",
                   tidyr = "a data frame with columns to complete, which is for tidyr::complete()")
    stop(sprintf(paste("`object` is %s, but %s is not installed;",
                       "install it with install.packages(\"%s\")%s"),
                 what, pkg, pkg,
                 if (pkg == "tidyr") ", or fill in the data with complete(vorn_cv(x))" else ""),
         call. = FALSE)
  }
  getExportedValue(pkg, "complete")(object, ...)
}

package_installed <- function(pkg) {
  requireNamespace(pkg, quietly = TRUE)
}

# Quvera's method in the form of mice's and tidyr's generic, whose first
# argument is `data`, so that a call naming it reaches the fit.
complete_vorn_as_data <- function(data, ...) {
  complete.vorn(data, ...)
}

# Registers Quvera's method with another package's generic as soon as that
# package is loaded, now or later, so that its complete() completes a fit
# whichever of the two packages is attached last. Neither package is needed
# to install or to use Quvera.
register_method_when_loaded <- function(pkg, generic, class, method) {
  register <- function(...) {
    if (generic %in% getNamespaceExports(pkg)) {
      registerS3method(generic, class, method, envir = asNamespace(pkg))
    }
  }
  setHook(packageEvent(pkg, "onLoad"), register)
  if (isNamespaceLoaded(pkg)) register()
}
