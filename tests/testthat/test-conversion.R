# How the routine turns its R arguments into native values, and how it
# reports arguments it cannot convert.

problem <- rating_problem()

conversion_failures <- list(
  list(args = list(x = letters[1:4]), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=double]."),
  list(args = list(x = as.numeric(1:4)), class = "Rcpp::not_a_matrix",
       message = "Not a matrix."),
  list(args = list(idx_NA = list(1, 2)), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=list; target=double]."),
  list(args = list(values = 1:5), class = "Rcpp::not_a_matrix",
       message = "Not a matrix."),
  list(args = list(lambda = "a"), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=double]."),
  list(args = list(d_max = c(1, 2)), class = "Rcpp::not_compatible",
       message = "Expecting a single value: [extent=2]."),
  list(args = list(d_max = NULL), class = "Rcpp::not_compatible",
       message = "Expecting a single value: [extent=0]."),
  list(args = list(svd_tol = "0"), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=double]."),
  list(args = list(loss = c("absolute", "truncated")), class = "Rcpp::not_compatible",
       message = "Expecting a single string value: [type=character; extent=2]."),
  list(args = list(loss = 1), class = "Rcpp::not_compatible",
       message = "Expecting a single string value: [type=double; extent=1]."),
  list(args = list(ignored_string = NULL), class = "Rcpp::not_compatible",
       message = "Expecting a single string value: [type=NULL; extent=0]."),
  list(args = list(max_iter = "10"), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=integer]."),
  list(args = list(L = letters[1:4]), class = "Rcpp::not_a_matrix",
       message = "Not a matrix."),
  list(args = list(L = matrix(letters[1:4], 2)), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=double]."),
  # With several bad arguments the first in conversion order is reported:
  # ..., conv_tol, max_iter, Theta, L, mu.
  list(args = list(max_iter = "a", L = 1:3), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=integer]."),
  list(args = list(L = matrix("a"), Theta = 1:3), class = "Rcpp::not_a_matrix",
       message = "Not a matrix."),
  list(args = list(mu = "a", L = 1:3), class = "Rcpp::not_a_matrix",
       message = "Not a matrix."),
  list(args = list(mu = "a"), class = "Rcpp::not_compatible",
       message = "Not compatible with requested type: [type=character; target=double].")
)

test_that("arguments that cannot be converted fail with the boundary's message and class", {
  for (case in conversion_failures) {
    err <- native_error(do.call(native_fit, c(list(problem), case$args)))
    label <- paste(names(case$args), collapse = " + ")
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case$message, label = label)
    expect_identical(class(err), native_error_class(case$class), label = label)
    expect_null(err$cppstack)
  }
})

test_that("a call with the wrong number of arguments is refused by R", {
  # The one call that must bypass native_fit(), which always passes seventeen.
  routine <- list(Quvera:::`_Quvera_vorn_cpp`)
  args <- unname(native_args(problem, max_iter = 10L))
  expect_error(do.call(.Call, c(routine, args[-17])), "expecting 17")
  expect_error(do.call(.Call, c(routine, args, list(1))), "expecting 17")
})

test_that("a call saves R's random-number state back, failed or not, without drawing from it", {
  old_seed <- get0(".Random.seed", globalenv())
  on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old_seed, globalenv()))
  for (args in list(list(max_iter = 2L), list(loss = "none"))) {
    if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
    native_error(do.call(native_fit, c(list(problem), args)))
    expect_true(exists(".Random.seed", globalenv()), label = names(args))
    seed <- get(".Random.seed", globalenv())
    native_error(do.call(native_fit, c(list(problem), args)))
    expect_identical(get(".Random.seed", globalenv()), seed, label = names(args))
  }
})

test_that("numeric types are coerced and give the same fit as doubles", {
  reference <- native_fit(problem, max_iter = 5L)
  integer_input <- problem
  storage.mode(integer_input$x) <- "integer"
  storage.mode(integer_input$values) <- "integer"
  storage.mode(integer_input$L) <- "integer"
  storage.mode(integer_input$idx_NA) <- "double"
  expect_identical(native_fit(integer_input, max_iter = 5L, lambda = 1L / 10), reference)
  expect_identical(native_fit(integer_input, max_iter = TRUE + 4L, rank_max = 10L), reference)
})

test_that("indices and counts are truncated toward zero", {
  shifted <- problem
  shifted$idx_NA <- problem$idx_NA + 0.9
  shifted$idx_observed <- problem$idx_observed + 0.9
  expect_identical(native_fit(shifted, max_iter = 5L), native_fit(problem, max_iter = 5L))
  expect_identical(native_fit(problem, rank_max = 2.9, max_iter = 5L),
                   native_fit(problem, rank_max = 2, max_iter = 5L))
  expect_identical(native_fit(problem, max_iter = 2.9, conv_tol = 0)$nb_iter, 2L)
})

test_that("a logical index matrix is read as 0 and 1", {
  one_cell <- problem
  one_cell$idx_NA <- matrix(c(TRUE, FALSE), 1)
  numeric_cell <- problem
  numeric_cell$idx_NA <- matrix(c(1, 0), 1)
  expect_identical(native_fit(one_cell, max_iter = 3L), native_fit(numeric_cell, max_iter = 3L))
})

test_that("max_iter NA becomes the smallest integer and runs nothing", {
  fit <- native_fit(problem, max_iter = NA)
  expect_identical(fit$nb_iter, 0L)
  expect_identical(fit$objective, Inf)
})

test_that("rank_max outside the unsigned range saturates", {
  no_rank <- native_fit(problem, rank_max = 0, max_iter = 3L)
  full_rank <- native_fit(problem, rank_max = 5, max_iter = 3L)
  for (cap in list(-1, NA_real_, NaN, -Inf)) {
    expect_identical(native_fit(problem, rank_max = cap, max_iter = 3L), no_rank)
  }
  for (cap in list(1e12, Inf, 2^32)) {
    expect_identical(native_fit(problem, rank_max = cap, max_iter = 3L), full_rank)
  }
})

test_that("a missing loss name arrives as the text NA and is refused", {
  err <- native_error(native_fit(problem, loss = NA_character_))
  expect_identical(conditionMessage(err), "loss function not implemented")
  expect_identical(class(err), native_error_class("Rcpp::exception"))
})

test_that("the caller's objects are never written", {
  caller <- problem
  caller$lambda <- c(0.5, 0.1)
  before <- serialize(caller, NULL)
  one <- native_fit(caller, lambda = 0.1, L = caller$L, Theta = caller$Theta)
  path <- native_fit(caller, lambda = caller$lambda)
  integer_L <- caller$L
  storage.mode(integer_L) <- "integer"
  native_fit(caller, L = integer_L)
  expect_identical(serialize(caller, NULL), before)
  expect_false(identical(one$L, caller$L))
  expect_false(identical(path$Theta[[2]], caller$Theta))
})
