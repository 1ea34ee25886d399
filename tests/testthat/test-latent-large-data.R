# The latent model on large data: the count of factors chosen by the folds
# of a sample of rows, and fitted on all rows. The route's threshold is
# lowered here so that a small questionnaire takes it.

large_route_fixture <- function() latent_fixture(n = 300, p = 12, missing = 0.2, seed = 8)

with_large_route <- function(expr, answers = 800) {
  old <- options(quvera.latent_large_cells = 1, quvera.latent_sample_answers = answers)
  on.exit(options(old))
  expr
}

test_that("vorn_cv() chooses the count on a sample of rows and fits it on all rows", {
  d <- large_route_fixture()
  set.seed(2)
  fit <- with_large_route(vorn_cv(d$x, nfolds = 3,
                                  control = vorn_control(solver = "latent", progress = FALSE)))
  # The curve comes from the sample's folds; only the chosen value is refitted.
  expect_gt(nrow(fit$cv), 2L)
  expect_identical(fit$lambda, fit$lambda_chosen)
  expect_length(fit$latent$fits, 1L)
  expect_identical(nrow(fit$latent$fits[[1]]$mean), nrow(d$x))
  expect_identical(fit$rank, ncol(fit$latent$fits[[1]]$B))
  expect_gte(fit$rank, 1L)

  completed <- complete(fit)
  missing <- is.na(d$x)
  expect_identical(completed[!missing], d$x[!missing])
  expect_true(all(completed[missing] %in% 1:5))
  item_medians <- matrix(apply(d$x, 2, stats::median, na.rm = TRUE), nrow(d$x), ncol(d$x),
                         byrow = TRUE)
  expect_lt(mean(abs(completed[missing] - d$truth[missing])),
            0.9 * mean(abs(item_medians[missing] - d$truth[missing])))
  expect_equal(fitted(fit), completed)

  # The methods read the curve beside the one fitted value.
  expect_identical(nrow(summary(fit)$path), 1L)
  expect_output(print(fit), "lambda_min")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(fit))
  expect_silent(plot(fit, which = "calibration"))
  if (fit$lambda_1se != fit$lambda_chosen) {
    expect_error(complete(fit, lambda = "lambda_1se"), "was not fitted; use one of fit\\$lambda")
  }
})

test_that("vorn() fits every count of the sample's path on all rows", {
  d <- large_route_fixture()
  set.seed(3)
  fit <- with_large_route(vorn(d$x, control = vorn_control(solver = "latent", progress = FALSE)))
  expect_gt(length(fit$lambda), 2L)
  expect_identical(vapply(fit$latent$fits, function(f) nrow(f$mean), 0L),
                   rep(nrow(d$x), length(fit$lambda)))
  expect_identical(fit$rank, vapply(fit$latent$fits, function(f) ncol(f$B), 0L))
  expect_false(anyNA(complete(fit, lambda = fit$lambda[length(fit$lambda)])))
})

test_that("a fit on all rows too large for the memory is refused before the folds", {
  d <- large_route_fixture()
  old <- options(quvera.memory_limit = 1e4)
  on.exit(options(old))
  expect_error(with_large_route(vorn_cv(d$x, nfolds = 3,
                                        control = vorn_control(solver = "latent",
                                                               progress = FALSE))),
               "a 300 x 12 matrix.*fit fewer respondents or items")
})

test_that("on data the factored solver takes, vorn_cv() prefers the latent model where free to", {
  d <- large_route_fixture()
  yes_no <- (d$x > 3) + 0
  cases <- list(
    list(x = d$x, given = character(0), solver = "latent"),
    list(x = d$x, given = "loss_const", solver = "factored"),
    list(x = d$x, given = "lambda", solver = "factored"),
    list(x = yes_no, given = character(0), solver = "factored")
  )
  for (case in cases) {
    setup <- Quvera:::fit_setup(case$x, NULL, NULL, "pseudo_huber", NULL,
                                vorn_control(solver = "factored", progress = FALSE),
                                problem = FALSE)
    setup$control$solver <- "auto"
    expect_identical(Quvera:::large_data_model(setup, case$given)$solver, case$solver,
                     info = paste(case$given, collapse = ","))
  }
})
