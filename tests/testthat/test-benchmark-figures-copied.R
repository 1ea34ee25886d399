# The README's benchmark tables and the copy the article "How it works"
# reads (vignettes/bench-summary/) are bench/update-readme.R's copies of
# bench/summary/. Only a source checkout has bench/; a built package skips.
source_root <- normalizePath(file.path(testthat::test_path(), "..", ".."), mustWork = FALSE)
update_script <- file.path(source_root, "bench", "update-readme.R")

run_update <- function(script, ...) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(script), ...),
                                  stdout = TRUE, stderr = TRUE))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"),
       output = paste(out, collapse = "\n"))
}

test_that("the README and the article's copy match the benchmark's summaries", {
  skip_if_not(file.exists(update_script), "bench/ is only in a source checkout")
  run <- run_update(update_script, "--check")
  expect(run$status == 0L, run$output)
})

test_that("the check names a README block or a copied table that differs from its summary", {
  skip_if_not(file.exists(update_script), "bench/ is only in a source checkout")
  root <- tempfile("tree")
  on.exit(unlink(root, recursive = TRUE), add = TRUE)
  dir.create(file.path(root, "bench", "summary"), recursive = TRUE)
  file.copy(update_script, file.path(root, "bench"))
  script <- file.path(root, "bench", "update-readme.R")
  writeLines(c("<!-- begin full run: rewritten by bench/run.R -->", "## Full run", "",
               "Measured on a test machine; 1.0 minutes.", "",
               "<!-- readme -->", "| data | seconds |", "|---|---|", "| a | 1.5 |",
               "<!-- /readme -->", "",
               "<!-- readme:more -->", "| data | share |", "|---|---|", "| b | 0.25 |",
               "<!-- /readme:more -->", "<!-- end full run -->"),
             file.path(root, "bench", "summary", "toy.md"))
  readme <- file.path(root, "README.md")
  writeLines(c("# Toy", "<!-- bench:toy -->", "<!-- /bench:toy -->",
               "<!-- bench:toy:more -->", "old", "<!-- /bench:toy:more -->"), readme)
  copy <- file.path(root, "vignettes", "bench-summary")

  expect_equal(run_update(script, "--check")$status, 1L)
  expect_equal(run_update(script)$status, 0L)
  expect_equal(readLines(readme)[3:5], c("| data | seconds |", "|---|---|", "| a | 1.5 |"))
  expect_false("old" %in% readLines(readme))
  expect_equal(utils::read.csv(file.path(copy, "toy.csv"))$seconds, 1.5)
  expect_equal(utils::read.csv(file.path(copy, "toy-more.csv"))$share, 0.25)
  expect_equal(utils::read.csv(file.path(copy, "runs.csv"))$machine, "a test machine")
  expect_equal(run_update(script, "--check")$status, 0L)

  # A figure typed into the README, or into the copy, is caught and named.
  cases <- list(README.md = readme, `toy-more.csv` = file.path(copy, "toy-more.csv"))
  for (name in names(cases)) {
    kept <- readLines(cases[[name]])
    writeLines(sub("0.25", "0.26", sub("1.5", "1.4", kept, fixed = TRUE), fixed = TRUE),
               cases[[name]])
    run <- run_update(script, "--check")
    expect_equal(run$status, 1L, info = name)
    expect_match(run$output, paste0("Not from bench/summary/: .*", name), info = name)
    writeLines(kept, cases[[name]])
  }
  # A table in the copy that no summary block gives.
  writeLines("x", file.path(copy, "stale.csv"))
  expect_match(run_update(script, "--check")$output, "stale.csv")
})
