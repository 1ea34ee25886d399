# Randomised bad input: every call ends in a result of the documented layout or
# in an R error, prints nothing, warns nothing and leaves the caller's objects
# and random-number state as they were. QUVERA_FUZZ_CALLS sets the number of
# random calls (the sanitizer run asks for thousands).

test_that("the guard notices output, warnings, changed arguments and a moved random-number state", {
  set.seed(1)
  misbehaving <- list(
    "printed" = function(args) print(1),
    "wrote to stderr" = function(args) message("m"),
    "warned" = function(args) warning("w"),
    "changed the caller's env" = function(args) assign("y", 1, envir = args$env),
    "changed the random-number state" = function(args) stats::runif(1))
  for (problem in names(misbehaving)) {
    found <- guarded_call(misbehaving[[problem]], list(env = new.env(), v = 1))$problems
    expect_match(found, problem, fixed = TRUE, all = FALSE, info = problem)
  }
  expect_null(guarded_call(function(args) stop("fails quietly"), list(v = 1))$problems)
})

test_that("every target survives every bad argument alone and in random combinations", {
  set.seed(20240501)
  targets <- fuzz_targets()
  for (name in names(targets)) {
    result <- fuzz_target(targets[[name]], n_random = fuzz_random_calls())
    expect_equal(result$problems, character(), info = name)
    # A fuzz that fails every call at its first argument would prove nothing.
    reached <- names(result$outcomes)
    expect_true(all(targets[[name]]$must_reach %in% reached),
                info = paste(name, "reached", paste(reached, result$outcomes, collapse = ", ")))
  }
})

test_that("the random survey tables hold every kind of column, form and fault, the same for a seed", {
  expect_identical(fuzz_survey_table(7L), fuzz_survey_table(7L))
  labels <- names(fuzz_survey_tables(c(fuzz_survey_seeds(18, 100), fuzz_survey_seeds(8, 200),
                                       fuzz_survey_seeds(6, 300), fuzz_survey_seeds(6, 400))))
  wanted <- c("matrix", "data frame", "tibble", "numbers", "ordered", "two levels", "labelled",
              "spss", "age", "score", " id", "ref", "when", "notes", "group", "ok",
              "-99 answer", "Inf answer", "row with no answer", "item with no answer")
  held <- vapply(wanted, function(w) any(grepl(w, labels, fixed = TRUE)), TRUE)
  expect_true(all(held), info = paste("missing:", paste(wanted[!held], collapse = ", ")))
})

test_that("random survey tables with slipped arguments reach every function and method soundly", {
  skip_if_not_installed("haven")
  skip_if_not_installed("tibble")
  skip_if_not_installed("mice")
  set.seed(20240502)
  targets <- survey_fuzz_targets()
  for (name in names(targets)) {
    result <- fuzz_target(targets[[name]], n_random = survey_random_calls())
    expect_equal(result$problems, character(), info = name)
    reached <- names(result$outcomes)
    expect_true(all(targets[[name]]$must_reach %in% reached),
                info = paste(name, "reached", paste(reached, result$outcomes, collapse = ", ")))
  }
})

test_that("the routine writes nothing to the process's output streams, even past R's sinks", {
  # capture.output() sees only what goes through R's console; text written
  # straight to file descriptors 1 and 2 shows only from outside the process.
  skip_if(system.file(package = "Quvera") == "", "Quvera is not installed")
  helpers <- normalizePath(test_path(c("helper-native.R", "helper-fuzz.R",
                                       "helper-fuzz-targets.R")))
  code <- c("suppressPackageStartupMessages(library(Quvera))",
            sprintf("for (f in c(%s)) sys.source(f, globalenv())",
                    paste0("'", helpers, "'", collapse = ", ")),
            "set.seed(7)",
            "r <- fuzz_target(vorn_cpp_fuzz_target(), n_random = 100L)",
            "if (length(r$problems)) quit(status = 3)")
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("-e", shQuote(paste(code, collapse = "; "))),
    stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
  expect_equal(output, character())
  expect_null(attr(output, "status"))
})
