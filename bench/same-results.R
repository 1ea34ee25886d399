# Whether two builds of Quvera give the same results: fits, completions,
# predictions and imputations on the main suite's data sets, down to the
# last bit. Run once per build, each with its own library first on the path,
# then compare the two records:
#
#   R_LIBS=<old-lib> Rscript bench/same-results.R record old.rds
#   R_LIBS=<new-lib> Rscript bench/same-results.R record new.rds
#   Rscript bench/same-results.R compare old.rds new.rds
#
# A refactoring that keeps the behaviour ends with "all identical".
source(file.path("bench", "lib", "datasets.R"))

# Every result of one data set that users see, the call left out.
record_data_set <- function(x, name) {
  strip <- function(fit) {
    fit$call <- NULL
    fit
  }
  quiet <- function(expr) suppressMessages(suppressWarnings(expr))
  out <- list()
  set.seed(1)
  cv <- quiet(vorn_cv(x))
  new_rows <- x[1:50, ]
  set.seed(3)
  new_rows[sample(length(new_rows), 200)] <- NA
  out$cv <- strip(cv)
  out$complete <- complete(cv)
  out$complete_1se <- complete(cv, lambda = "lambda_1se")
  out$fitted <- fitted(cv)
  out$predict <- quiet(predict(cv, new_rows))
  out$residuals <- residuals(cv)
  out$absolute <- strip(quiet(vorn(x, lambda = c(0.3, 0.1), loss = "absolute")))
  set.seed(1)
  out$one_core <- strip(quiet(vorn_cv(x, control = vorn_control(cores = 1))))
  if (name %in% c("bfi25", "epi", "ability")) {
    set.seed(2)
    imp <- quiet(vorn_mi(x, m = 2))
    out$imputations <- lapply(1:2, function(k) complete(imp, k))
  }
  if (name %in% c("bfi25", "ability")) {
    set.seed(4)
    factored <- quiet(vorn_cv(x, control = vorn_control(solver = "factored")))
    out$factored <- strip(factored)
    out$factored_complete <- complete(factored)
    out$factored_predict <- quiet(predict(factored, new_rows))
  }
  if (name == "sim4000x135") {
    # Folds in forked processes.
    old <- options(quvera.thread_max_cells = 0)
    on.exit(options(old))
    set.seed(1)
    out$forked <- strip(quiet(vorn_cv(x)))
  }
  out
}

# A survey frame: an ordered factor, a respondent number and a continuous
# covariate beside the items.
record_frame <- function() {
  d <- as.data.frame(Quvera::bfi25[1:600, ])
  d$A1 <- factor(d$A1, ordered = TRUE)
  d$id <- 1:600
  set.seed(5)
  d$age <- round(rnorm(600, 30, 8))
  d$age[sample(600, 30)] <- NA
  set.seed(1)
  cv <- suppressMessages(suppressWarnings(vorn_cv(d)))
  cv$call <- NULL
  set.seed(2)
  imp <- suppressMessages(vorn_mi(d, m = 2))
  list(cv = cv, complete = complete(cv), predict = predict(cv, d[1:40, ]),
       imputations = lapply(1:2, function(k) complete(imp, k)))
}

record <- function(file) {
  suppressMessages(library(Quvera))
  sets <- bench_data_sets()
  results <- lapply(stats::setNames(names(sets), names(sets)), function(name) {
    record_data_set(bench_data(name), name)
  })
  results$frame <- record_frame()
  saveRDS(results, file)
}

compare <- function(a_file, b_file) {
  a <- readRDS(a_file)
  b <- readRDS(b_file)
  differ <- 0L
  for (set in union(names(a), names(b))) {
    for (item in union(names(a[[set]]), names(b[[set]]))) {
      if (identical(a[[set]][[item]], b[[set]][[item]])) next
      differ <- differ + 1L
      parts <- if (is.list(a[[set]][[item]])) {
        names(Filter(isFALSE, Map(identical, a[[set]][[item]], b[[set]][[item]])))
      }
      cat(sprintf("differ: %s %s %s\n", set, item, paste(parts, collapse = " ")))
    }
  }
  cat(if (differ == 0L) "all identical\n" else sprintf("%d results differ\n", differ))
  invisible(differ == 0L)
}

args <- commandArgs(TRUE)
if (length(args) >= 2L && args[1] == "record") {
  record(args[2])
} else if (length(args) >= 3L && args[1] == "compare") {
  if (!compare(args[2], args[3])) quit(status = 1)
} else {
  stop("usage: same-results.R record <file> | compare <old> <new>", call. = FALSE)
}
