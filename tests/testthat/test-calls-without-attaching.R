test_that("every exported function works through Quvera:: without attaching the package", {
  skip_on_cran()
  exercised <- c("vorn_control", "vorn", "vorn_cv", "complete", "vorn_complete", "vorn_mi",
                 "mice.impute.vorn_mi", "mice.impute.vorn")
  # A new export must be called below too.
  expect_setequal(getNamespaceExports("Quvera"), exercised)
  out <- run_in_fresh_r(c(
    "x <- as.matrix(Quvera::bfi25[1:40, 1:5])",
    "x[c(2, 9), 2] <- NA",
    "control <- Quvera::vorn_control(progress = FALSE)",
    "fit <- Quvera::vorn(x, lambda = c(0.5, 0.2), control = control)",
    "set.seed(1)",
    "cv <- Quvera::vorn_cv(x, lambda = c(0.5, 0.2), nfolds = 2, control = control)",
    "default_cv <- Quvera::vorn_cv(x, nfolds = 2)",
    "stopifnot(identical(Quvera::complete(cv), Quvera::vorn_complete(cv, lambda = 'lambda_min')))",
    "stopifnot(!anyNA(Quvera::complete(fit, lambda = 0.2)))",
    "invisible(capture.output(print(cv), print(summary(fit))))",
    "grDevices::pdf(NULL); plot(cv); plot(fit); invisible(grDevices::dev.off())",
    "stopifnot(nobs(cv) == sum(!is.na(x)), nrow(as.data.frame(cv)) == 2,",
    "          identical(dim(residuals(fit, lambda = 0.5)), dim(x)))",
    "if (requireNamespace('mice', quietly = TRUE)) {",
    "  imp <- Quvera::vorn_mi(x, m = 2, fit = cv)",
    "  stopifnot(inherits(imp, 'mids'), !anyNA(mice::complete(imp, 2)))",
    "  grDevices::pdf(NULL); plot(imp); invisible(grDevices::dev.off())",
    "  refused <- try(Quvera::mice.impute.vorn_mi(1, TRUE, 1), silent = TRUE)",
    "  stopifnot(grepl('mice cannot continue them', refused))",
    "}",
    "block <- Quvera::mice.impute.vorn(as.data.frame(x))",
    "stopifnot(identical(names(block), 'A2'), length(block$A2) == 2, all(block$A2 %in% x[, 2]))",
    "stopifnot(!'package:Quvera' %in% search())",
    "cat('done\\n')"))
  expect_match(out, "done$")
})
