# Choosing the solver run by loss name.

problem <- rating_problem()

test_that("only the exact loss names are accepted, before any run", {
  for (loss in c("Absolute", "absolute ", "pseudo-huber", "truncated\n", "", "huber")) {
    for (lambda in list(0.1, c(0.2, 0.1))) {
      err <- native_error(native_fit(problem, loss = loss, lambda = lambda,
                                     L = matrix(0, 2, 2), Theta = matrix(0, 2, 3)))
      expect_identical(conditionMessage(err), "loss function not implemented", label = loss)
      expect_identical(class(err), native_error_class("Rcpp::exception"))
    }
  }
})

test_that("each loss name reaches its own run", {
  fits <- lapply(c(absolute = "absolute", truncated = "truncated", pseudo_huber = "pseudo_huber"),
                 function(loss) native_fit(problem, loss = loss, loss_const = 0.5, max_iter = 3L))
  expect_false(identical(fits$absolute$objective, fits$truncated$objective))
  expect_false(identical(fits$absolute$objective, fits$pseudo_huber$objective))
  for (loss in names(fits)) {
    expected <- reference_run(problem, loss = loss, loss_const = 0.5, max_iter = 3L)
    expect_equal(fits[[loss]]$objective, expected$objective, tolerance = 1e-10)
  }
})

test_that("loss_const does not matter to the absolute loss, nor ignored_string to any", {
  reference <- native_fit(problem, loss = "absolute", max_iter = 5L)
  expect_identical(native_fit(problem, loss = "absolute", loss_const = -7, max_iter = 5L), reference)
  expect_identical(native_fit(problem, loss = "absolute", loss_const = NaN, max_iter = 5L), reference)
  for (text in c("", "anything", NA_character_)) {
    expect_identical(native_fit(problem, ignored_string = text, max_iter = 5L), reference)
  }
})
