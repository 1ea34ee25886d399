# The ordinal latent model: answers as latent normal scores cut at
# thresholds, a factor model of the scores, and each missing answer's
# predictive distribution.

latent_control <- function(...) vorn_control(solver = "latent", progress = FALSE, ...)

# The latent fixture as a survey frame: an ordered factor and a continuous
# column among the items.
latent_survey_frame <- function() {
  df <- as.data.frame(latent_fixture(n = 300)$x)
  df$q1 <- factor(df$q1, levels = 1:5, labels = letters[1:5], ordered = TRUE)
  df$age <- round(runif(nrow(df), 18, 70))
  df$age[1:5] <- NA
  df
}

test_that("an answer's interval and starting score come from its item's shares of answers", {
  # Candidate 3 of the item is never chosen; the second column is continuous.
  x <- cbind(item = c(1, 1, 2, 4, NA), size = c(10, NA, 12, 14, 18))
  table <- cbind(item = c(1, 2, 3, 4), size = c(10, 12, 14, 18))
  problem <- Quvera:::latent_problem(x, table, c(FALSE, TRUE))
  q <- qnorm(c(0.4, 0.6))
  expect_equal(problem$cuts[[1]], c(-Inf, q[1], q[2], q[2], Inf))
  # The cells row by row: item 1, size 10, item 1, item 2, size 12, ...
  item <- problem$cells$col == 0L
  expect_equal(problem$lower[item], c(-Inf, -Inf, q[1], q[2]))
  expect_equal(problem$upper[item], c(q[1], q[1], q[2], Inf))
  # The truncated normal means of (-Inf, q1), (q1, q2) and (q2, Inf).
  expect_equal(problem$cells$value[item], c(-1, -1, 0, 1) * dnorm(q[2]) / c(0.4, 0.4, 1, 0.4))
  size <- (c(10, 12, 14, 18) - 13.5) / sd(c(10, 12, 14, 18))
  expect_equal(problem$cells$value[!item], size)
  expect_identical(problem$lower[!item], problem$upper[!item])
  expect_equal(c(problem$center[2], problem$scale[2]), c(13.5, sd(c(10, 12, 14, 18))))
})

test_that("the sweeps keep every drawn score inside its answer's interval, but careless ones", {
  d <- latent_fixture(n = 150, p = 8)
  x <- d$x
  x[, 8] <- x[, 8] + rnorm(nrow(x))  # a continuous column
  continuous <- c(rep(FALSE, 7), TRUE)
  problem <- Quvera:::latent_problem(x, Quvera:::candidate_table(NULL, x),
                                     continuous)
  model <- list(mu = rep(0, 8), B = matrix(0.5, 8, 2), psi = rep(0.5, 8), careless = 0)
  out <- Quvera:::latent_sweeps(problem, model, problem$cells$value, burn = 3L, average = 2L)
  inside <- out$value >= problem$lower & out$value <= problem$upper
  expect_true(all(inside))
  expect_identical(out$careless, 0)
  # A careless answer's score is drawn as a missing one's, outside its
  # interval as often as the model says; the share of them is estimated.
  model$careless <- 0.2
  careless <- Quvera:::latent_sweeps(problem, model, problem$cells$value, burn = 3L, average = 2L)
  outside <- mean(!(careless$value >= problem$lower & careless$value <= problem$upper))
  expect_gt(outside, 0)
  expect_lt(outside, careless$careless)
  fixed <- problem$lower == problem$upper
  expect_true(any(fixed))
  expect_identical(out$value[fixed], problem$lower[fixed])
  expect_true(all(is.finite(out$mean)) && all(is.finite(out$second)))
})

test_that("the predictive distributions are coherent and calibrated", {
  d <- latent_fixture()
  set.seed(1)
  fit <- vorn_cv(d$x, nfolds = 3, control = latent_control())
  prob <- complete(fit, type = "prob")
  expect_named(prob, c("row", "column", "value", "prob"))
  missing <- which(is.na(d$x))
  expect_identical(nrow(prob), length(missing) * 5L)
  cell <- paste(prob$row, prob$column)
  expect_equal(as.vector(tapply(prob$prob, cell, sum)), rep(1, length(missing)),
               tolerance = 1e-12)

  # The point completions read off the same distributions.
  by_cell <- split(prob, factor(cell, unique(cell)))
  read_off <- function(f) unname(vapply(by_cell, f, 0))
  median_of <- read_off(function(c) c$value[which(cumsum(c$prob) >= 0.5)[1]])
  mode_of <- read_off(function(c) c$value[which.max(c$prob)])
  mean_of <- read_off(function(c) sum(c$value * c$prob))
  at <- cbind(vapply(by_cell, function(c) c$row[1], 0L),
              match(vapply(by_cell, function(c) c$column[1], ""), colnames(d$x)))
  expect_identical(complete(fit)[at], median_of)
  expect_identical(complete(fit, summary = "mode")[at], mode_of)
  expect_equal(complete(fit, summary = "mean")[at], mean_of, tolerance = 1e-10)
  # The median is the least-error choice, and must beat the items' medians.
  truth <- d$truth[at]
  item_median <- apply(d$x, 2, median, na.rm = TRUE)[at[, 2]]
  expect_lt(mean(abs(median_of - truth)), 0.9 * mean(abs(item_median - truth)))

  # The 80 % predictive sets (the most probable candidates reaching 80 %)
  # hold the hidden answer about 80 % of the time.
  covered <- vapply(seq_along(by_cell), function(k) {
    c <- by_cell[[k]]
    o <- order(c$prob, decreasing = TRUE)
    kept <- o[seq_len(which(cumsum(c$prob[o]) >= 0.8)[1])]
    truth[k] %in% c$value[kept]
  }, logical(1))
  expect_gt(mean(covered), 0.74)
  expect_lt(mean(covered), 0.9)

  # The folds' own check: their hidden answers fall in the sets as often as
  # the sets' probability says.
  at_min <- match(fit$lambda_min, fit$lambda)
  coverage <- fit$coverage[at_min, ]
  expect_lt(abs(coverage$set_80 - coverage$set_80_prob), 0.04)
  expect_lt(abs(coverage$set_90 - coverage$set_90_prob), 0.04)
  expect_lt(abs(coverage$set_80_randomised - 0.8), 0.04)
  expect_lt(abs(coverage$set_90_randomised - 0.9), 0.04)
  expect_named(fit$calibration[[at_min]], c("predicted", "observed", "count"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, which = "calibration"))
  expect_error(plot(vorn(d$x, lambda = 0.3, control = quiet_control()), which = "calibration"),
               "solver = \"latent\"", fixed = TRUE)
})

test_that("answers replaced at random are read as careless, and only those", {
  d <- latent_fixture()
  set.seed(1)
  replaced <- d$x
  swap <- sample(which(!is.na(replaced)), round(0.1 * sum(!is.na(replaced))))
  replaced[swap] <- sample(1:5, length(swap), replace = TRUE)
  share <- vapply(list(d$x, replaced), function(x) {
    set.seed(2)
    fit <- vorn(x, control = latent_control())
    # The first fit with factors (the fixture has two).
    fit$latent$fits[[which(fit$rank > 0L)[1]]]$careless
  }, numeric(1))
  expect_lt(share[1], 0.02)
  expect_gt(share[2], 0.025)
})

test_that("the default cross-validation keeps the solver of least error, on the same folds", {
  d <- latent_fixture(n = 300)
  set.seed(5)
  fit <- vorn_cv(d$x, nfolds = 3, control = vorn_control(progress = FALSE))
  expect_identical(fit$models$solver, c("admm", "latent"))
  expect_identical(fit$solver, "latent")
  expect_identical(min(fit$cv$mae), fit$models$mae[2])
  # The discrete iteration trails by more than 1 % on the first fold and is
  # scored there alone.
  expect_identical(fit$models$folds, c(1L, 3L))
  expect_gt(fit$models$mae[1], 1.01 * min(fit$fold_mae[1, ]))
  expect_output(print(fit), "admm: [0-9.]+ on the first fold")
  # A loss, a path or a solver named by the user is a fit of that kind alone.
  set.seed(5)
  admm <- vorn_cv(d$x, nfolds = 3, loss = "pseudo_huber", control = vorn_control(progress = FALSE))
  expect_null(admm$models)
  expect_identical(admm$solver, "admm")
  # The same folds: the discrete iteration scores its first fold as it did
  # beside the latent model.
  expect_identical(min(admm$fold_mae[1, ]), fit$models$mae[1])
  expect_equal(colMeans(admm$fold_mae), admm$cv$mae)
  # Answers that are an exact table of rank two, where both models come
  # within a few answers of it. Without the screen's margin the discrete
  # iteration goes on to every fold, and the two are compared on all of
  # them: the fit kept is the one of least error.
  u <- rep(1:5, length.out = 300)
  v <- rep(0:1, each = 150)
  table <- pmin(outer(u, rep(1, 12)) + outer(v, rep(0:1, each = 6)), 5)
  table[sample(length(table), 0.15 * length(table))] <- NA
  old <- options(quvera.rival_margin = Inf)
  on.exit(options(old))
  exact <- vorn_cv(table, nfolds = 3, control = vorn_control(progress = FALSE))
  expect_identical(exact$models$folds, c(3L, 3L))
  expect_identical(exact$solver, exact$models$solver[which.min(exact$models$mae)])
  expect_identical(min(exact$cv$mae), min(exact$models$mae))
  # With five folds the latent model fits the first three, and the two
  # are compared on those.
  five <- lapply(c("auto", "admm"), function(solver) {
    set.seed(5)
    vorn_cv(table, control = vorn_control(solver = solver, progress = FALSE))
  })
  expect_identical(five[[2]]$nfolds, 5L)
  expect_identical(five[[1]]$models$folds, c(3L, 3L))
  expect_identical(five[[1]]$models$mae[1], min(colMeans(five[[2]]$fold_mae[1:3, ])))
  expect_identical(five[[1]]$solver, five[[1]]$models$solver[which.min(five[[1]]$models$mae)])
  # Yes/no items go to the discrete iteration alone.
  binary <- (d$x > 3) + 0
  yes_no <- vorn_cv(binary, nfolds = 3, control = vorn_control(progress = FALSE))
  expect_null(yes_no$models)
  expect_identical(yes_no$solver, "admm")
})

test_that("a cross-validated completion blends the neighbouring counts within 1 %", {
  # Answers of many factors, whose curve is flat past its bend.
  set.seed(1)
  d <- list(x = as.matrix(bfi25))
  d$x[sample(length(d$x), 3500)] <- NA
  fit <- vorn_cv(d$x, nfolds = 3, control = latent_control())
  i <- match(fit$lambda_chosen, fit$lambda)
  blend <- Quvera:::latent_blend(fit, i)
  counts <- vapply(blend, function(f) ncol(f$B), 0L)
  expect_identical(counts[1], fit$rank[i])
  # The neighbouring counts on the path: blended within the margin, left
  # out beyond it.
  distinct <- unique(fit$rank)
  at <- match(fit$rank[i], distinct)
  for (k in distinct[intersect(at + c(-1L, 1L), seq_along(distinct))]) {
    within <- fit$cv$mae[match(k, fit$rank)] <= 1.01 * fit$cv$mae[i]
    expect_identical(k %in% counts, within)
  }
  expect_gt(length(blend), 1L)
  # Its distributions are the average of the blended fits' own.
  prob <- complete(fit, type = "prob")
  first <- colnames(d$x)[1]
  rows <- which(is.na(d$x[, 1]))
  own <- lapply(blend, function(f) {
    p <- Quvera:::latent_predictive(f, rows, rep(1L, length(rows)))
    Quvera:::latent_probabilities(fit$latent$cuts[[1]], p$mean, p$sd, p$careless)
  })
  expect_equal(prob$prob[prob$column == first], as.vector(t(Reduce(`+`, own) / length(own))),
               tolerance = 1e-12)
  # A fit without folds completes from its own fit.
  alone <- vorn(d$x, lambda = fit$lambda[i], control = latent_control())
  expect_length(Quvera:::latent_blend(alone, 1L), 1L)
})

test_that("fits the default completion does not blend average when a completion asks", {
  df <- latent_survey_frame()
  df$id <- seq_len(nrow(df))
  # The problem the cross-validation's refit was fitted to, as it averages.
  box <- new.env()
  traced_fit <- function() {
    ns <- asNamespace("Quvera")
    suppressMessages(trace("latent_averaged", bquote(assign("problem", problem, envir = .(box))),
                           where = ns, print = FALSE))
    on.exit(suppressMessages(untrace("latent_averaged", where = ns)))
    suppressMessages(vorn_cv(df, nfolds = 3, control = latent_control(), continuous = "age",
                             exclude = "id"))
  }
  set.seed(3)
  fit <- traced_fit()
  i <- match(fit$lambda_chosen, fit$lambda)
  used <- Quvera:::latent_blend_positions(fit$rank, fit$cv$mae, i)
  pending <- which(!vapply(fit$latent$fits, function(f) is.null(f$pending), logical(1)))
  expect_true(all(vapply(fit$latent$fits[used], function(f) !is.null(f$second), logical(1))))
  expect_length(intersect(pending, used), 0L)
  expect_gt(length(pending), 0L)
  # What a later completion averages from is the problem the fit had.
  again <- Quvera:::latent_data_problem(fit)
  for (part in c("cells", "lower", "upper", "label", "groups", "sizes")) {
    expect_identical(again[[part]], box$problem[[part]], info = part)
  }
  # A completion at a position left pending averages it, the same each time,
  # and leaves the fit as it was.
  at <- fit$lambda[max(pending)]
  kept <- fit
  first <- complete(fit, lambda = at)
  expect_identical(complete(fit, lambda = at, type = "prob")$row,
                   complete(fit, lambda = at, type = "prob")$row)
  expect_identical(complete(fit, lambda = at), first)
  expect_false(anyNA(first))
  expect_identical(fit, kept)
})

test_that("a fit's predictive normals widen by the spread its folds find", {
  # Few respondents for many factors: the fits come out too sure of
  # themselves, and more so in the folds, which fit fewer answers.
  set.seed(3)
  x <- as.matrix(bfi25[sample(nrow(bfi25), 250), ])
  hidden <- sample(which(!is.na(x)), 600)
  truth <- x[hidden]
  x[hidden] <- NA
  fit <- vorn_cv(x, control = latent_control())
  i <- match(fit$lambda_chosen, fit$lambda)
  expect_gt(fit$latent$fits[[i]]$spread, 1.05)
  # The hidden answers are more probable under the wider distributions.
  held_out <- function(f) {
    prob <- complete(f, type = "prob")
    at <- match(paste((hidden - 1) %% nrow(x) + 1, colnames(x)[(hidden - 1) %/% nrow(x) + 1],
                      truth), paste(prob$row, prob$column, prob$value))
    mean(log(prob$prob[at]))
  }
  narrow <- fit
  for (k in seq_along(narrow$latent$fits)) narrow$latent$fits[[k]]$spread <- 1
  expect_gt(held_out(fit), held_out(narrow) + 0.003)

  # The rule: the vertex of the folds' log scores, from 1 to 1.5, for the
  # refit's share of answers.
  parabola <- function(top, sign = -1) sign * (Quvera:::latent_spreads - top)^2
  cases <- list(
    "vertex inside" = list(score = parabola(1.1), spread = 1.1),
    "the refit's share" = list(score = parabola(1.1), share = 0.8, spread = sqrt(1.168)),
    "vertex below 1" = list(score = parabola(0.9), spread = 1),
    "vertex far out" = list(score = parabola(2), spread = 1.5),
    "no vertex" = list(score = parabola(1.1, 1), spread = 1.25),
    "not scored" = list(score = c(NA, -1, -2), spread = 1)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_equal(Quvera:::latent_spread(case$score, case$share %||% 1), case$spread,
                 tolerance = 1e-12, info = name)
  }
})

test_that("the latent model fits the first cv_latent_folds of the folds", {
  d <- latent_fixture()
  fits <- lapply(c(3L, 5L), function(k) {
    set.seed(7)
    vorn_cv(d$x, control = latent_control(cv_latent_folds = k))
  })
  expect_identical(vapply(fits, `[[`, 0L, "nfolds"), c(3L, 5L))
  expect_identical(vapply(fits, `[[`, 0L, "folds_split"), c(5L, 5L))
  # The same folds, fitted alike, as far as both paths went.
  reached <- seq_len(min(vapply(fits, function(f) ncol(f$fold_mae), 0L)))
  expect_identical(fits[[1]]$fold_mae[, reached], fits[[2]]$fold_mae[1:3, reached])
  expect_output(print(fits[[1]]), "Cross-validation (3 of 5 folds)", fixed = TRUE)
  expect_output(print(fits[[2]]), "Cross-validation (5 folds)", fixed = TRUE)
  expect_error(latent_control(cv_latent_folds = 0),
               "`cv_latent_folds` must be a whole number of at least 1, not 0", fixed = TRUE)
})

test_that("the latent fit completes at the far end of the curve's flat stretch", {
  # Three folds' errors at four penalty values, the least mean at the third;
  # the fourth is either within the folds' noise of it or steadily above.
  base <- cbind(c(0.95, 0.96, 0.94), c(0.90, 0.91, 0.89), c(0.85, 0.86, 0.84))
  cases <- list(
    "within the noise" = list(last = c(0.853, 0.859, 0.841), chosen = 0.1),
    "steadily above" = list(last = c(0.854, 0.864, 0.844), chosen = 0.2),
    "one fold" = list(last = c(0.851, NA, NA), chosen = 0.2, folds = 1L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    folds <- seq_len(case$folds %||% 3L)
    fold_mae <- cbind(base, case$last)[folds, , drop = FALSE]
    cv <- data.frame(lambda = c(0.8, 0.4, 0.2, 0.1), mae = colMeans(fold_mae))
    expect_identical(Quvera:::latent_chosen_lambda(cv, fold_mae), case$chosen, info = name)
  }
})

test_that("latent fits complete data frames and new respondents", {
  df <- latent_survey_frame()
  set.seed(2)
  fit <- vorn_cv(df, nfolds = 3, control = latent_control(), continuous = "age")
  filled <- complete(fit)
  expect_false(anyNA(filled))
  expect_identical(levels(filled$q1), letters[1:5])
  expect_identical(filled[!is.na(df$q2), "q2"], df$q2[!is.na(df$q2)])
  expect_true(all(filled$age == round(filled$age)))
  expect_false("age" %in% complete(fit, type = "prob")$column)
  expect_true(all(complete(fit, summary = "mean")$q1 %in% letters[1:5]))

  new <- df[1:20, ]
  new[1:20, "q3"] <- NA
  predicted <- predict(fit, new)
  expect_false(anyNA(predicted[, paste0("q", 1:12)]))
  expect_identical(predicted$q2[!is.na(new$q2)], new$q2[!is.na(new$q2)])
  expect_true(all(predicted$q3 %in% 1:5))
})

test_that("the folds' random streams make results independent of where they run", {
  d <- latent_fixture(n = 200, p = 8)
  # Forks even for data this small.
  old <- options(quvera.fork_min_cells = 0)
  on.exit(options(old))
  fits <- lapply(1:2, function(cores) {
    set.seed(9)
    vorn_cv(d$x, nfolds = 3, control = latent_control(cores = cores))
  })
  expect_identical(fits[[1]]$cv, fits[[2]]$cv)
  expect_identical(complete(fits[[1]]), complete(fits[[2]]))
})

test_that("the discrete iteration's first fold beside the latent sweeps changes nothing", {
  d <- latent_fixture(n = 200, p = 8)
  # On two cores the first fold runs beside the latent model's first
  # sweeps; on one, after them.
  fits <- lapply(1:2, function(cores) {
    set.seed(9)
    vorn_cv(d$x, nfolds = 3, control = vorn_control(cores = cores, progress = FALSE))
  })
  expect_identical(fits[[1]]$models, fits[[2]]$models)
  expect_identical(fits[[1]]$cv, fits[[2]]$cv)
  # A failure beside the sweeps stops them and reaches the caller, and the
  # next sweeps run as before.
  table <- matrix(1:5, 5, ncol(d$x))
  problem <- Quvera:::latent_problem(d$x, table, rep(FALSE, ncol(d$x)))
  set.seed(2)
  seeds <- Quvera:::job_seeds(2L)
  states <- lapply(seeds, function(seed) c(Quvera:::latent_start(problem), list(seed = seed)))
  problems <- list(problem, problem)
  expect_error(Quvera:::latent_steps_together(problems, states, 2L, 2L,
                                              meanwhile = function() stop("beside the sweeps")),
               "beside the sweeps")
  beside <- Quvera:::latent_steps_together(problems, states, 2L, 2L, meanwhile = function() NULL)
  alone <- Quvera:::latent_steps_together(problems, states, 2L, 2L)
  expect_identical(beside, alone)
})

test_that("asking a model without predictive distributions for them names the fix", {
  x <- small_ratings()
  fit <- vorn(x, lambda = 0.3, control = quiet_control())
  expect_error(complete(fit, type = "prob"), "solver = \"latent\"", fixed = TRUE)
  expect_error(complete(fit, summary = "mode"), "solver = \"latent\"", fixed = TRUE)
  latent <- vorn(x, control = latent_control())
  expect_error(complete(latent, lambda = latent$lambda[3], summary = "middle"),
               "`summary` must be one of")
  expect_error(complete(latent, lambda = latent$lambda[3], type = "prob", summary = "mode"),
               "leave it out")
})

test_that("the folds' checks read medians, sets and calibration off the distributions", {
  # One item of three candidates cut at -0.3 and 0.6, and a continuous
  # column; two answers of the item, one of the continuous column.
  cuts <- c(-Inf, -0.3, 0.6, Inf)
  problem <- list(cuts = list(cuts, NULL), candidates = list(c(1, 2, 3), 0),
                  continuous = c(FALSE, TRUE), center = c(0, 10), scale = c(1, 2))
  predictive <- list(mean = c(0, 2, 1), sd = c(1, 1, 1), careless = 0)
  checked <- Quvera:::predictive_checks(problem, predictive, cols = c(1L, 1L, 2L),
                                        truth = c(3, 2, 12))
  prob <- rbind(diff(pnorm(cuts)), diff(pnorm(cuts - 2)))
  expect_identical(checked$median, c(2, 3, 12))
  # The first answer's sets need all three candidates, the last of them
  # (the answer) by chance; the second's are candidate 3 alone, without
  # the answer.
  chance <- (c(0.8, 0.9) - sum(prob[1, 1:2])) / prob[1, 3]
  expect_equal(checked$coverage, c(0.5, 0.5, (1 + prob[2, 3]) / 2, (1 + prob[2, 3]) / 2,
                                   chance / 2))
  bin <- pmin(floor(prob * 10), 9) + 1
  expect_identical(checked$calibration[, 3], tabulate(bin, 10) + 0)
  expect_equal(checked$calibration[, 2], tabulate(bin[cbind(1:2, c(3, 2))], 10) + 0)
  expect_equal(sum(checked$calibration[, 1]), 2)
})

test_that("the rows' posterior moments are those of the factor model given their scores", {
  # One sweep with the model held: each row's moments are then its posterior
  # given the drawn scores, C = (I + sum b_j b_j' / psi_j)^-1 over its
  # observed items and m = C sum b_j (z_j - mu_j) / psi_j. Rows miss few
  # items or many, and item 1 has nearly no unique variance: its term must
  # not be taken away from a sum that holds it.
  d <- latent_fixture(n = 60, p = 6, missing = 0)
  x <- d$x
  x[1:20, 1] <- NA
  x[21:40, 2:5] <- NA
  problem <- Quvera:::latent_problem(x, Quvera:::candidate_table(NULL, x), rep(FALSE, 6))
  B <- cbind(c(1, 0.5, 0.4, 0.3, 0.6, 0.2), c(0, 0.3, -0.5, 0.4, 0.1, 0.7))
  model <- list(mu = rep(0.1, 6), B = B, psi = c(1e-9, rep(0.5, 5)), careless = 0)
  set.seed(1)
  out <- Quvera:::latent_sweeps(problem, model, problem$cells$value, burn = 0L, average = 1L)
  z <- Quvera:::latent_scores(problem, out$value)
  for (i in c(1, 21, 41)) {
    o <- which(!is.na(z[i, ]))
    C <- solve(diag(2) + crossprod(B[o, , drop = FALSE] / sqrt(model$psi[o])))
    m <- C %*% crossprod(B[o, , drop = FALSE], (z[i, o] - model$mu[o]) / model$psi[o])
    expect_equal(out$mean[i, ], drop(m), tolerance = 1e-8)
    expect_equal(matrix(out$second[i, ], 2), C, tolerance = 1e-8)
  }
})
