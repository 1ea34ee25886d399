# Inputs that do not fit together are refused before the first iteration,
# under every loss, instead of reading or writing outside a matrix.

problem <- rating_problem(5, 4)
losses <- c("absolute", "truncated", "pseudo_huber")

# The message for a pair outside the matrices, per loss: the truncated loss's
# run words an observed one as an element access out of bounds.
outside <- function(list) {
  own <- paste("row 1 of", list,
               "lies outside the 5x4 data matrix; pairs are 0-based (row, column)")
  c(absolute = own,
    truncated = if (list == "idx_observed") "Mat::operator(): index out of bounds" else own,
    pseudo_huber = own)
}

input_faults <- list(
  list(args = list(L = matrix(0, 4, 3), Theta = matrix(0, 4, 2)), class = "std::logic_error",
       message = "addition: incompatible matrix dimensions: 4x3 and 4x2"),
  list(args = list(L = matrix(0, 7, 6), Theta = matrix(0, 7, 6)), class = "std::logic_error",
       message = "subtraction: incompatible matrix dimensions: 7x6 and 5x4"),
  list(args = list(idx_NA = matrix(0, 3, 1)), class = "std::invalid_argument",
       message = "idx_NA is a 3x1 matrix; expected two columns (0-based row, column) for a 5x4 data matrix"),
  list(args = list(idx_observed = matrix(0, 0, 0)), class = "std::invalid_argument",
       message = "idx_observed is a 0x0 matrix"),
  list(args = list(values = matrix(0, 0, 4)), class = "std::invalid_argument",
       message = "values is a 0x4 matrix; expected at least one row and one column per column of the 5x4 data matrix"),
  list(args = list(values = matrix(1:5, 5, 3)), class = "std::invalid_argument",
       message = "values is a 5x3 matrix"),
  list(args = list(idx_NA = matrix(c(5, 0), 1)), class = "std::out_of_range",
       message = outside("idx_NA")),
  list(args = list(idx_observed = matrix(c(0, 4), 1)), class = "std::out_of_range",
       message = outside("idx_observed")),
  list(args = list(idx_observed = matrix(c(-1, 0), 1)), class = "std::out_of_range",
       message = outside("idx_observed")),
  list(args = list(idx_NA = matrix(c(NA, 0), 1)), class = "std::out_of_range",
       message = outside("idx_NA")),
  list(args = list(idx_NA = matrix(c(0, 2^32 + 1), 1)), class = "std::out_of_range",
       message = outside("idx_NA")),
  list(args = list(idx_observed = matrix(c(Inf, 0), 1)), class = "std::out_of_range",
       message = outside("idx_observed"))
)

test_that("inputs that do not fit the data matrix fail with a clear error", {
  for (case in input_faults) {
    for (loss in losses) {
      for (lambda in list(0.1, c(0.2, 0.1))) {
        err <- native_error(do.call(native_fit, c(list(problem, loss = loss, lambda = lambda),
                                                  case$args)))
        label <- paste(loss, names(case$args)[1])
        expect_s3_class(err, "error")
        expect_identical(class(err), native_error_class(case$class), label = label)
        message <- if (length(case$message) > 1) case$message[[loss]] else case$message
        expect_true(startsWith(conditionMessage(err), message), label = label)
      }
    }
  }
})

test_that("with no iteration to run nothing is checked", {
  for (case in input_faults) {
    fit <- do.call(native_fit, c(list(problem, max_iter = 0L), case$args))
    expect_identical(fit$nb_iter, 0L)
  }
})
