# Runs tests/testthat against the installed package and prints one closing
# line "N passed, N failed, N skipped", counting test_that() blocks.
# QUVERA_TEST_FILTER, a regular expression, limits the run to matching files.
library(testthat)
library(Quvera)

# A developer's or CI's run, not CRAN's: tests that start R processes run too.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")

filter <- Sys.getenv("QUVERA_TEST_FILTER")
results <- test_dir("tests/testthat", package = "Quvera", load_package = "installed",
                    filter = if (nzchar(filter)) filter,
                    reporter = ProgressReporter$new(show_praise = FALSE),
                    stop_on_failure = FALSE, stop_on_warning = FALSE)
tally <- as.data.frame(results)
failed <- tally$failed > 0 | tally$error
skipped <- tally$skipped & !failed
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(!failed & !skipped), sum(failed), sum(skipped)))
quit(status = if (any(failed)) 1 else 0)
