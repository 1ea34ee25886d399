# vorn() and vorn_cv() report their paths through progressr, to the end and
# without warnings, wherever their jobs run.

test_that("vorn() and vorn_cv() report every step to progressr's handler", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  set.seed(1)
  x <- as.matrix(bfi25[1:150, 1:8])
  control <- list(nlambda = 6, progress = FALSE)
  calls <- list(
    vorn = function() vorn(x, control = control),
    threads = function() vorn_cv(x, nfolds = 3, control = control),
    one_core = function() vorn_cv(x, nfolds = 3, control = c(control, cores = 1)))
  for (name in names(calls)) {
    reached <- c(step = 0, of = 0)
    probe <- function(...) {
      progressr::make_progression_handler("probe", list(
        update = function(config, state, progression, ...) {
          reached <<- c(step = max(reached[["step"]], state$step), of = config$max_steps)
        }), ...)
    }
    expect_no_warning(progressr::with_progress(calls[[name]](), handlers = probe))
    expect_true(reached[["of"]] > 0, label = name)
    expect_identical(reached[["step"]], reached[["of"]], label = name)
  }
})
