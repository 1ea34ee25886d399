# Yes/no questionnaires: the discrete iteration's completions mixed with the
# latent model's predictive distributions at the chosen penalty value.

yes_no_fixture <- function() {
  d <- latent_fixture(n = 300)
  list(x = (d$x > 3) + 0, truth = (d$truth > 3) + 0)
}

test_that("on yes/no items the chosen completion is the median of the two models' mixture", {
  d <- yes_no_fixture()
  set.seed(3)
  fit <- vorn_cv(d$x, nfolds = 3, control = quiet_control())
  set.seed(3)
  alone <- vorn_cv(d$x, nfolds = 3, control = quiet_control(solver = "admm"))
  expect_identical(fit$solver, "admm")
  expect_identical(fit$cv, alone$cv)
  i <- match(fit$lambda_chosen, fit$lambda)
  positions <- fit$mix$positions
  expect_identical(positions[1], i)
  expect_true(all(fit$cv$mae[positions] <= 1.01 * fit$cv$mae[i]))
  expect_output(print(fit), "mixed with the latent model's predictive distributions")

  # The latent model's distributions with weight 1 - w, with w the discrete
  # iteration's completions at the positions, each giving its answer 0.9
  # and the other answer 0.1; w is the weight at which the discrete
  # iteration decides where the latent probability lies within 0.125 of
  # one half.
  latent <- complete(fit$mix$latent, type = "prob")
  prob <- complete(fit, type = "prob")
  expect_identical(prob[c("row", "column", "value")], latent[c("row", "column", "value")])
  votes <- Reduce(`+`, lapply(positions, function(k) {
    L <- as.matrix(complete(alone, lambda = alone$lambda[k]))
    as.numeric(L[cbind(latent$row, match(latent$column, colnames(d$x)))] == latent$value)
  })) / length(positions)
  w <- 0.125 / (0.9 - 0.375)
  expect_equal(fit$mix$weight, w)
  expect_equal(prob$prob, (1 - w) * latent$prob + w * (0.9 * votes + 0.1 * (1 - votes)),
               tolerance = 1e-12)
  expect_equal(as.vector(tapply(prob$prob, paste(prob$row, prob$column), sum)),
               rep(1, sum(is.na(d$x))), tolerance = 1e-12)

  # The completion takes each cell's median: the upper answer where it has
  # more than half the probability. fitted() holds the same.
  upper <- prob[prob$value == 1, ]
  completed <- as.matrix(complete(fit))
  cells <- cbind(upper$row, match(upper$column, colnames(d$x)))
  expect_identical(completed[cells], as.numeric(upper$prob > 0.5))
  # That is the latent model's answer, unless its probability lies within
  # 0.125 of one half and the discrete iteration's votes say otherwise.
  up <- latent$value == 1
  expect_identical(completed[cells], as.numeric(0.8 * latent$prob[up] + 0.2 * votes[up] > 0.5))
  expect_identical(as.matrix(fitted(fit))[cells], completed[cells])
  expect_identical(as.matrix(complete(fit, summary = "mode"))[cells], completed[cells])
  expect_equal(as.matrix(complete(fit, summary = "mean"))[cells], upper$prob)

  # Each part decides alone at its end of the weight.
  ends <- lapply(c(0, 1), function(weight) {
    one <- fit
    one$mix$weight <- weight
    one$mix$positions <- positions[1]
    complete(one)
  })
  expect_identical(ends[[1]], complete(fit$mix$latent))
  expect_identical(ends[[2]], complete(alone, lambda = fit$lambda_chosen))

  # Elsewhere on the path the completion is the discrete iteration's alone,
  # and asking there for distributions names the way to them.
  other <- fit$lambda[-i][1]
  expect_identical(complete(fit, lambda = other), complete(alone, lambda = other))
  expect_error(complete(fit, lambda = other, type = "prob"), "at its lambda_chosen")
})

test_that("new respondents are predicted from the same mixture", {
  d <- yes_no_fixture()
  set.seed(3)
  fit <- vorn_cv(d$x[1:240, ], nfolds = 3, control = quiet_control())
  alone <- fit
  alone$mix <- NULL
  new <- d$x[241:300, ]
  set.seed(9)
  mixed <- predict(fit, new)
  set.seed(9)
  latent <- predict(fit$mix$latent, new)
  discrete <- predict(alone, new)
  expect_identical(mixed[!is.na(new)], new[!is.na(new)])
  # With the latent model's draws the same: where its prediction and the
  # discrete iteration's agree, the mixture's median agrees with both.
  cells <- is.na(new)
  agree <- cells & latent == discrete
  expect_identical(mixed[agree], latent[agree])
  # Each part decides alone at its end of the weight.
  fit$mix$positions <- fit$mix$positions[1]
  ends <- lapply(c(0, 1), function(weight) {
    fit$mix$weight <- weight
    set.seed(9)
    predict(fit, new)
  })
  expect_identical(ends[[1]], latent)
  expect_identical(ends[[2]], discrete)
  # Elsewhere on the path the prediction is the discrete iteration's.
  other <- fit$lambda[-match(fit$lambda_chosen, fit$lambda)][1]
  expect_identical(predict(fit, new, lambda = other), predict(alone, new, lambda = other))
})

test_that("settings that choose the model, or a failed latent fit, leave the discrete iteration alone", {
  d <- yes_no_fixture()
  set.seed(3)
  expect_null(vorn_cv(d$x, nfolds = 3, loss = "absolute", control = quiet_control())$mix)
  ns <- asNamespace("Quvera")
  suppressMessages(trace("latent_model_cross_validate", quote(stop("out of draws")),
                         where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("latent_model_cross_validate", where = ns)))
  set.seed(3)
  expect_warning(fit <- vorn_cv(d$x, nfolds = 3, control = quiet_control()),
                 "latent model could not be fitted .*out of draws.*discrete iteration's alone")
  expect_null(fit$mix)
  expect_error(complete(fit, type = "prob"), "solver = \"latent\"", fixed = TRUE)
})
