# Targets of the randomised bad-input test for the functions of a fit:
# complete(), fitted(), print() with summary(), and plot(). Their "bad"
# fits are real fits of unusual problems; the fitting functions themselves
# are in helper-fuzz-interface.R.

# Fits of every kind a method may meet. Built once per test run, with the
# random-number state put back afterwards.
fuzz_fits <- function() {
  seed <- get(".Random.seed", globalenv())
  on.exit(assign(".Random.seed", seed, globalenv()))
  set.seed(3)
  x <- fuzz_ratings()
  filled <- x
  filled[is.na(filled)] <- 3
  frame <- as.data.frame(array(as.integer(x), dim(x)))
  quiet <- function(expr) suppressWarnings(expr)
  path <- vorn(x, lambda = c(0.5, 0.1), control = fuzz_control())
  # What a run that overflowed leaves: no objective, no rank, Z not finite.
  overflowed <- path
  overflowed$objective[] <- NaN
  overflowed$rank[] <- NA_integer_
  overflowed$finite[] <- FALSE
  list(
    "path" = path, "overflowed" = overflowed,
    "one value" = vorn(x, lambda = 0.3, control = fuzz_control()),
    "lambda 0" = quiet(vorn(x, lambda = 0, loss = "absolute", control = fuzz_control())),
    "default path" = vorn(x, loss = "truncated", control = fuzz_control()),
    "integer data frame" = vorn(frame, lambda = c(0.5, 0.1), values = c(1.5, 1:5),
                                control = fuzz_control()),
    "not converged" = quiet(vorn(x, lambda = c(0.5, 0.1), control = fuzz_control(max_iter = 1L))),
    "no missing cell" = vorn(filled, lambda = 0.2, control = fuzz_control()),
    "1 x 1" = vorn(matrix(2), lambda = c(0.2, 0.1), control = fuzz_control()),
    "huge values" = quiet(vorn(x * 1e300, lambda = c(0.5, 0.1), control = fuzz_control())),
    "cross-validated" = vorn_cv(x, lambda = c(0.5, 0.2, 0.05), nfolds = 2, control = fuzz_control()),
    "cross-validated one value" = vorn_cv(frame, lambda = 0.3, nfolds = 2, control = fuzz_control()))
}

# Position of `lambda` among the fitted values, or NA when it was not fitted
# (within a relative 1e-6, or as print() shows it, to three significant
# digits); NULL stands for the chosen value.
fuzz_fitted_index <- function(fit, lambda) {
  if (is.null(lambda)) lambda <- fit$lambda_chosen
  if (!(is.numeric(lambda) && length(lambda) == 1L && is.finite(lambda))) return(NA_integer_)
  lambda <- as.double(lambda)
  hit <- which(abs(fit$lambda - lambda) <= 1e-6 * max(abs(lambda), 1e-12) |
                 abs(signif(fit$lambda, 3) - lambda) <= 1e-12 * abs(lambda))
  if (length(hit)) hit[1] else NA_integer_
}

# The result of complete() or fitted() keeps the shape, class and names of the
# data and holds, for the fitted value asked for, the data in its observed
# cells (complete) or L in every cell (fitted).
filled_data_problems <- function(value, args, observed_from_data) {
  fit <- args$object
  i <- fuzz_fitted_index(fit, args$lambda)
  if (is.na(i)) return("returned a result for a penalty value that was not fitted")
  x <- fit$x
  same_shape <- identical(class(value), class(x)) && identical(dim(value), dim(x)) &&
    identical(dimnames(value), dimnames(x))
  if (!same_shape) return("result not shaped like the data")
  got <- as.matrix(value)
  data <- as.matrix(x)
  expected <- fitted_L(fit, i)
  if (observed_from_data) expected[!is.na(data)] <- data[!is.na(data)]
  if (!(is.numeric(got) && isTRUE(all(got == expected)))) "cells differ from the fit"
}

complete_fuzz_target <- function() fit_function_target(complete, observed_from_data = TRUE)

fitted_fuzz_target <- function() fit_function_target(stats::fitted, observed_from_data = FALSE)

fit_function_target <- function(fun, observed_from_data) {
  fits <- fuzz_fits()
  valid <- list(object = fits$path, lambda = 0.1)
  lambda <- c(fuzz_wrong_types(), fuzz_hostile_numbers(), list(
    "fitted value" = 0.5, "nearly fitted" = 0.1 * (1 + 1e-10), "not fitted" = 0.3,
    "fitted values" = c(0.5, 0.1), "integer 0" = 0L))
  object <- if (observed_from_data) c(fuzz_wrong_types(), fits) else fits
  list(call = function(args) fun(args$object, lambda = args$lambda), valid = valid,
       check_value = function(value, args) filled_data_problems(value, args, observed_from_data),
       # A fit in place of the valid one may not hold the valid penalty value.
       check_error = interface_error_check(valid, also = list(object = "`lambda`")),
       must_reach = c("value", "simpleError"),
       pools = list(object = object, lambda = lambda))
}

# print() and summary() of every kind of fit: print() shows the fit and
# returns it, summary() has one row per penalty value. Their output is what
# they are for, so it is captured here and not seen by the guard.
print_summary_fuzz_target <- function() {
  fits <- fuzz_fits()
  call <- function(args) {
    shown <- utils::capture.output(returned <- print(args$x))
    summary_shown <- utils::capture.output(print(summary(args$x)))
    list(returned = returned, shown = shown, summary = summary(args$x),
         summary_shown = summary_shown)
  }
  check_value <- function(value, args) {
    c(if (!identical(value$returned, args$x)) "print() did not return the fit",
      if (!grepl("^Quvera fit of a \\d+ x \\d+ (matrix|data frame)", value$shown[1])) "print() showed no fit",
      if (!(inherits(value$summary, "summary.vorn") &&
            nrow(value$summary$path) == length(args$x$lambda)))
        "summary() has no row per penalty value",
      if (!any(value$summary_shown == "Path:")) "the summary printed no path")
  }
  list(call = call, valid = list(x = fits$path), check_value = check_value,
       check_error = interface_error_check(list(x = fits$path)),
       must_reach = "value", pools = list(x = fits))
}

plot_fuzz_target <- function() {
  fits <- fuzz_fits()
  valid <- list(x = fits$path, which = NULL)
  call <- function(args) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(args$x, which = args$which)
  }
  no_curve <- "this fit has no cross-validation curve"
  list(call = call, valid = valid,
       check_value = function(value, args) {
         if (!identical(value, args$x)) "plot() did not return the fit"
       },
       check_error = interface_error_check(valid, also = list(x = no_curve, which = no_curve)),
       must_reach = c("value", "simpleError"),
       pools = list(x = fits, which = c(fuzz_wrong_types(), fuzz_hostile_strings(), list(
         "path" = "path", "cv" = "cv", "both" = c("path", "cv"), "CV" = "CV",
         "cv as a factor" = factor("cv")))))
}
