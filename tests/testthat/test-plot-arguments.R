test_that("plot() takes the usual graphics arguments in place of its defaults", {
  set.seed(3)
  cv <- vorn_cv(small_ratings(30, 1:4), lambda = c(0.5, 0.2, 0.05), nfolds = 2,
                control = quiet_control())
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  styled <- list(main = "Mine", xlab = "penalty", ylab = "error", type = "l", pch = 3,
                 cex = 2, col = "blue", lwd = 2, las = 1)
  for (which in c("cv", "path")) {
    expect_silent(do.call(plot, c(list(cv, which = which), styled)))
    expect_silent(plot(cv, which = which, ylim = c(0, 7), log = ""))
    expect_false(par("xlog"))
    expect_equal(par("usr")[3:4], c(0, 7) + c(-1, 1) * 0.04 * 7)
  }
  plot(cv)
  expect_true(par("xlog"))
  expect_silent(plot(cv, which = "path", ylab = c("a", "b", "c"), log = "xy"))
  expect_true(par("ylog"))
})

test_that("a fit of one penalty value draws one panel, plain or styled", {
  x <- small_ratings(30, 1:4)
  fits <- list(vorn(x, lambda = 0.2, control = quiet_control()),
               suppressWarnings(vorn(x, lambda = 0, loss = "absolute",
                                     control = quiet_control(max_iter = 20L))))
  set.seed(3)
  cv <- vorn_cv(x, lambda = 0.2, nfolds = 2, control = quiet_control())
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (fit in c(fits, list(cv))) {
    expect_silent(plot(fit, which = "path"))
    expect_identical(par("mfrow"), c(1L, 1L))
    expect_equal(mean(par("usr")[1:2]), 1)
    expect_silent(plot(fit, which = "path", main = "One", type = "p", pch = 4, cex = 2,
                       ylim = c(0, 10)))
  }
  expect_silent(plot(cv, which = "cv", main = "One value"))
  no_rank <- fits[[1]]
  no_rank$rank <- NA_integer_
  expect_silent(plot(no_rank))
})
