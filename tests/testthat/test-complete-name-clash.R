# Small objects of each package: a fit, a mice imputation and a data frame
# with combinations to complete.
clash_fixtures <- function() {
  set.seed(1)
  list(fit = vorn(small_ratings(30, 1:4), lambda = 0.2, control = quiet_control()),
       imp = mice::mice(mice::nhanes, m = 2, maxit = 1, printFlag = FALSE, seed = 1),
       df = data.frame(g = c("a", "b"), h = 1:2, z = c(1, NA)))
}

test_that("Quvera's complete() hands mice's and tidyr's objects on to their package", {
  skip_if_not_installed("mice")
  skip_if_not_installed("tidyr")
  f <- clash_fixtures()
  expect_identical(Quvera::complete(f$imp, 2), mice::complete(f$imp, 2))
  expect_identical(Quvera::complete(f$imp, "long"), mice::complete(f$imp, "long"))
  expected <- tidyr::complete(f$df, g, h, fill = list(z = 0))
  expect_identical(Quvera::complete(f$df, g, h, fill = list(z = 0)), expected)
  expect_identical(Quvera::complete(data = f$df, g, h, fill = list(z = 0)), expected)
  expect_identical(Quvera::complete(data = f$fit), vorn_complete(f$fit))
})

test_that("a data frame with nothing for tidyr to do is taken for data to fit", {
  df <- data.frame(a = c(1, NA, 3), b = c(2, 2, NA))
  for (call in list(quote(complete(df)), quote(complete(df, lambda = 0.1)))) {
    expect_error(eval(call), paste0("`object` must be a fit from vorn\\(\\) or vorn_cv\\(\\), ",
                                    "not an object of class \"data.frame\"; fit the data first"))
  }
  expect_error(complete(), "`object` is missing")
  expect_error(vorn_complete(df), "`object` must be a fit")
})

test_that("an object of a package that is not installed is an error saying to install it", {
  original <- get("package_installed", envir = asNamespace("Quvera"))
  utils::assignInNamespace("package_installed", function(pkg) FALSE, "Quvera")
  on.exit(utils::assignInNamespace("package_installed", original, "Quvera"))
  imp <- structure(list(), class = "mids")
  expect_error(complete(imp), "`object` is a \"mids\" object from mice::mice\\(\\), but mice is not installed; install it")
  expect_error(complete(data.frame(g = 1), g), "but tidyr is not installed; install it .*complete\\(vorn_cv\\(x\\)\\)")
})

test_that("complete() works for every package's objects whichever is attached last", {
  skip_on_cran()
  skip_if_not_installed("mice")
  skip_if_not_installed("tidyr")
  checks <- c(
    "x <- as.matrix(Quvera::bfi25[1:30, 1:4]); x[2, 2] <- NA",
    "fit <- Quvera::vorn(x, lambda = 0.2, control = Quvera::vorn_control(progress = FALSE))",
    "imp <- mice::mice(mice::nhanes, m = 2, maxit = 1, printFlag = FALSE, seed = 1)",
    "df <- data.frame(g = c('a', 'b'), h = 1:2, z = c(1, NA))",
    "stopifnot(identical(complete(fit), Quvera::vorn_complete(fit)),",
    "          identical(complete(fit, lambda = 0.2), Quvera::vorn_complete(fit)),",
    "          identical(tidyr::complete(fit), Quvera::vorn_complete(fit)),",
    "          identical(mice::complete(data = fit, lambda = 0.2), Quvera::vorn_complete(fit)),",
    "          identical(complete(imp, 2), mice::complete(imp, 2)),",
    "          identical(complete(df, g, h), tidyr::complete(df, g, h)))",
    "refused <- tryCatch(tidyr::complete(fit, fill = list()), error = conditionMessage)",
    "stopifnot(grepl('does not take the argument `fill`', refused, fixed = TRUE))",
    "cat('done\\n')")
  # Run where the methods are found as a user's session finds them: through
  # the generics' registrations, not from a test environment in the namespace.
  orders <- list(c("Quvera", "mice"), c("mice", "Quvera"),
                 c("Quvera", "tidyr"), c("tidyr", "Quvera"))
  for (order in orders) {
    attach <- sprintf("suppressPackageStartupMessages(library(%s))", order)
    out <- run_in_fresh_r(c(attach, checks))
    expect_match(out, "done$", label = paste(order, collapse = " then "))
  }
})
