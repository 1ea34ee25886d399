# Targets of the randomised bad-input test (see helper-fuzz.R). Each user-facing
# function joins as one more entry of fuzz_targets(): its valid call, its pools,
# its checks and the outcomes a fuzz of it must reach.
fuzz_targets <- function() {
  list("native routine" = vorn_cpp_fuzz_target(),
       "vorn()" = vorn_fuzz_target(),
       "vorn_cv()" = vorn_cv_fuzz_target(),
       "vorn_control()" = vorn_control_fuzz_target(),
       "complete()" = complete_fuzz_target(),
       "fitted()" = fitted_fuzz_target(),
       "print() and summary()" = print_summary_fuzz_target(),
       "plot()" = plot_fuzz_target())
}

# How the routine may fail: the condition class, then the messages it may carry.
vorn_cpp_failures <- list(
  "Rcpp::not_compatible" = c(
    "^Not compatible with requested type: \\[type=\\w+; target=(double|integer)\\]\\.$",
    "^Expecting a single value: \\[extent=\\d+\\]\\.$",
    "^Expecting a single string value: \\[type=\\w+; extent=\\d+\\]\\.$"),
  "Rcpp::not_a_matrix" = "^Not a matrix\\.$",
  "Rcpp::exception" = "^loss function not implemented$",
  "std::logic_error" = c(
    "^(addition|subtraction): incompatible matrix dimensions: \\d+x\\d+ and \\d+x\\d+$",
    "^Mat::init\\(\\): requested size is too large; suggest to enable ARMA_64BIT_WORD$"),
  "std::out_of_range" = c(
    "^Mat::operator\\(\\): index out of bounds$",
    "^row \\d+ of idx_(NA|observed) lies outside the \\d+x\\d+ data matrix; "),
  "std::invalid_argument" = "^(x|idx_NA|idx_observed|values) is a \\d+x\\d+ matrix; expected ",
  "std::bad_alloc" = "^std::bad_alloc$")

vorn_cpp_error_problems <- function(cond, args) {
  cls <- class(cond)
  msg <- conditionMessage(cond)
  patterns <- vorn_cpp_failures[[cls[1]]]
  known <- any(vapply(patterns, grepl, TRUE, x = msg, USE.NAMES = FALSE))
  c(if (!identical(cls[-1], c("C++Error", "error", "condition")))
      paste("condition of class", paste(cls, collapse = "/")),
    if (!known) paste0("unexpected failure ", cls[1], ": ", msg))
}

# The one-value list holds matrices and scalars; any other number of penalty
# values gives lists of matrices and vectors with one entry per value.
vorn_cpp_value_problems <- function(value, args) {
  if (!is.list(value)) return(paste("returned a", typeof(value)))
  k <- length(args$lambda)
  cap <- max(0L, suppressWarnings(as.integer(args$max_iter[[1]])), na.rm = TRUE)
  is_matrix_of <- function(m, d) is.double(m) && is.matrix(m) && identical(dim(m), d)
  matrices_ok <- function(el, d) {
    if (k == 1L) return(is_matrix_of(el, d))
    is.list(el) && is.null(names(el)) && length(el) == k &&
      all(vapply(el, is_matrix_of, TRUE, d = d))
  }
  ok <- c(names = identical(names(value), native_result_names),
          lambda = is.double(value$lambda) && length(value$lambda) == k,
          d_max = is.double(value$d_max) && length(value$d_max) == 1L,
          L = matrices_ok(value$L, dim(args$L)),
          Z = matrices_ok(value$Z, dim(args$x)),
          Theta = matrices_ok(value$Theta, dim(args$Theta)),
          objective = is.double(value$objective) && length(value$objective) == k,
          converged = is.logical(value$converged) && length(value$converged) == k &&
            !anyNA(value$converged),
          nb_iter = is.integer(value$nb_iter) && length(value$nb_iter) == k &&
            all(value$nb_iter >= 0L & value$nb_iter <= cap))
  if (!all(ok)) paste("result layout wrong in", paste(names(ok)[!ok], collapse = ", "))
}

# Every argument of the routine with every kind of bad value. max_iter never
# gets a large count: the fuzz is about input faults, not long runs.
vorn_cpp_fuzz_target <- function() {
  valid <- robustness_args()
  n <- nrow(valid$x)
  p <- ncol(valid$x)
  wrong <- fuzz_wrong_types()
  matrix_pool <- function(M, hostile) {
    c(wrong, fuzz_matrix_types(M), fuzz_matrix_shapes(M), hostile)
  }
  number <- c(wrong, fuzz_hostile_numbers())
  string <- c(wrong, fuzz_hostile_strings())
  index_list <- function(I) matrix_pool(I, fuzz_hostile_indices(I, n, p))
  list(call = native_fit, valid = valid,
       check_value = vorn_cpp_value_problems, check_error = vorn_cpp_error_problems,
       # A result, and every stage of a call: conversion, driver and solver.
       must_reach = c("value", "Rcpp::not_compatible", "Rcpp::not_a_matrix",
                      "Rcpp::exception", "std::logic_error", "std::out_of_range",
                      "std::invalid_argument"),
       pools = list(
         x = matrix_pool(valid$x, fuzz_hostile_cells(valid$x)),
         idx_NA = index_list(valid$idx_NA),
         idx_observed = index_list(valid$idx_observed),
         values = matrix_pool(valid$values, c(fuzz_hostile_cells(valid$values),
                                              fuzz_hostile_candidates(valid$values))),
         lambda = c(wrong, fuzz_hostile_lambda()),
         d_max = number, rank_max = number, ignored_string = string, svd_tol = number,
         loss = string, loss_const = number, delta = number, mu = number,
         conv_tol = number, max_iter = number,
         L = matrix_pool(valid$L, fuzz_hostile_cells(valid$L)),
         Theta = matrix_pool(valid$Theta, fuzz_hostile_cells(valid$Theta))))
}
