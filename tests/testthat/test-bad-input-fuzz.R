# Randomised bad input: every call ends in a result of the documented layout or
# in an R error, prints nothing, warns nothing and leaves the caller's objects
# and random-number state as they were. QUVERA_FUZZ_CALLS sets the number of
# random calls (the sanitizer run asks for thousands).

test_that("the native routine survives every bad argument alone and in random combinations", {
  set.seed(20240501)
  target <- vorn_cpp_fuzz_target()
  result <- fuzz_target(target, n_random = fuzz_random_calls())

  expect_equal(result$problems, character())
  # A fuzz that fails everything at the first argument would prove nothing:
  # every stage of the call must have been reached.
  expect_true(all(c("value", names(vorn_cpp_failures)[1:6]) %in% names(result$outcomes)),
              info = paste(names(result$outcomes), result$outcomes, collapse = ", "))
})

test_that("the routine writes nothing to the process's output streams, even past R's sinks", {
  # capture.output() sees only what goes through R's console; text written
  # straight to file descriptors 1 and 2 shows only from outside the process.
  skip_if(system.file(package = "Quvera") == "", "Quvera is not installed")
  helpers <- normalizePath(test_path(c("helper-vorn-cpp.R", "helper-fuzz.R",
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
