# Every completion model offers the whole interface that vorn(), vorn_cv(),
# complete() and predict() call, so a model missing a part fails here rather
# than in the middle of a user's fit.

test_that("every completion model implements the whole interface", {
  functions <- c("takes", "lambda_grid", "problem", "memory", "lean", "fit", "fold_sets",
                 "cross_validate", "store", "L", "completion", "predict")
  models <- Quvera:::completion_models()
  expect_identical(names(models), unname(vapply(models, `[[`, "", "name")))
  for (model in models) {
    for (f in functions) expect_true(is.function(model[[f]]), label = paste(model$name, f))
    expect_true(all(model$losses %in% c("pseudo_huber", "absolute", "truncated")))
    expect_true(is.character(model$memory_held) && length(model$memory_held) == 1L)
    expect_true(is.null(model$probabilities) || is.function(model$probabilities),
                label = paste(model$name, "probabilities"))
  }
  # "auto" always finds a model.
  expect_true(models$admm$takes("absolute", 1))
})
