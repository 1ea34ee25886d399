# Random survey tables for the bad-input fuzz (see helper-fuzz.R), and the
# targets that send them through every exported function and method.
#
# A table is drawn from a seed: 12 to 40 rows, 3 to 8 columns, as a matrix, a
# data frame or a tibble. Its columns are named by their kind, so that a check
# knows what each should become without asking the package:
#   q1, q2, ...  rating-scale items: numbers, ordered or two-level factors,
#                haven labelled columns, SPSS columns with a user-defined
#                missing value (-99 or 9);
#   age, score   continuous columns (many distinct values);
#   id           distinct whole numbers (a respondent number), carried;
#   ref, when, notes, group, ok
#                character, Date, list, three-level factor, logical: carried.
# Features drawn besides: -99 answers in a numeric item (a missing-value
# code the package warns about), an Inf answer, a row with no answer and an
# item with no answer (both documented: a message and an error).

fuzz_survey_item_kinds <- c("numbers", "numbers", "ordered", "two levels", "labelled", "spss")

fuzz_survey_table <- function(seed) {
  had_seed <- exists(".Random.seed", globalenv())
  old_seed <- get0(".Random.seed", globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old_seed, globalenv()) else
    rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  n <- sample(12:40, 1L)
  p <- sample(3:8, 1L)
  form <- sample(c("matrix", "data frame", "tibble"), 1L, prob = c(0.25, 0.4, 0.35))
  has_haven <- requireNamespace("haven", quietly = TRUE)
  has_tibble <- requireNamespace("tibble", quietly = TRUE)
  if (form == "tibble" && !has_tibble) form <- "data frame"
  item_kinds <- if (form == "matrix") "numbers" else
    if (has_haven) fuzz_survey_item_kinds else c("numbers", "ordered", "two levels")
  other_kinds <- if (form == "matrix") c("age", "score", "id") else
    c("age", "score", "id", "ref", "when", "notes", "group", "ok")
  # At least two items, so that most tables can be fitted.
  n_items <- max(2L, p - sample(0:min(3L, p - 2L), 1L))
  extra <- sample(other_kinds, min(p - n_items, length(other_kinds)))
  f <- stats::rnorm(n)
  missing_share <- stats::runif(1L, 0.05, 0.3)
  rating <- function(points) {
    v <- pmin(points, pmax(1, round((points + 1) / 2 + f * points / 4 + stats::rnorm(n))))
    v[stats::runif(n) < missing_share] <- NA
    v
  }
  columns <- list()
  kinds <- character()
  for (j in seq_len(n_items)) {
    kind <- sample(item_kinds, 1L)
    points <- if (kind == "two levels") 2L else sample(c(3L, 4L, 5L, 5L, 7L, 11L), 1L)
    v <- rating(points)
    columns[[paste0("q", j)]] <- switch(kind,
      "numbers" = if (stats::runif(1L) < 0.5) as.integer(v) else v,
      "ordered" = factor(paste0("L", v), levels = paste0("L", seq_len(points)), ordered = TRUE),
      # Levels not in alphabetical order.
      "two levels" = factor(c("yes", "no")[v], levels = c("yes", "no")),
      "labelled" = haven::labelled(as.integer(v), labels = c(low = 1L, high = as.integer(points)),
                                   label = paste("item", j)),
      "spss" = {
        code <- sample(c(-99, 9), 1L)
        v[is.na(v) & stats::runif(n) < 0.5] <- code
        haven::labelled_spss(v, labels = stats::setNames(code, "refused"), na_values = code)
      })
    kinds[paste0("q", j)] <- kind
  }
  for (kind in extra) {
    columns[[kind]] <- switch(kind,
      # Two respondents of the same age: distinct whole numbers would
      # identify the rows.
      "age" = {
        v <- round(40 + 12 * f + stats::rnorm(n, sd = 5))
        v[2] <- v[1]
        v[sample(3:n, 1L)] <- NA
        as.integer(v)
      },
      "score" = { v <- 100 + 15 * f + stats::rnorm(n, sd = 8); v[sample(n, 2L)] <- NA; v },
      "id" = sample(1000:99999, n) + 0,
      "ref" = sprintf("R%03d", sample(999L, n)),
      "when" = as.Date("2024-01-01") + sample(0:400, n, replace = TRUE),
      "notes" = rep(list(NULL, "fine", c("a", "b"), NA), length.out = n),
      "group" = factor(sample(c("north", "south", "east"), n, replace = TRUE)),
      "ok" = sample(c(TRUE, FALSE, NA), n, replace = TRUE))
    kinds[kind] <- kind
  }
  order <- sample(length(columns))
  columns <- columns[order]
  kinds <- kinds[order]
  items <- grep("^q", names(columns))
  features <- character()
  item_at <- function(kind) {
    hits <- items[kinds[items] %in% kind]
    if (length(hits)) hits[sample.int(length(hits), 1L)] else integer(0)
  }
  draw <- stats::runif(4L)
  if (draw[1] < 0.2 && length(j <- item_at("numbers"))) {
    columns[[j]][sample(which(!is.na(columns[[j]])), 1L)] <- -99L
    features <- c(features, "-99 answer")
  }
  if (draw[2] < 0.1 && length(j <- c(item_at("numbers"), which(names(columns) == "score"))[1])) {
    columns[[j]] <- as.double(columns[[j]])
    columns[[j]][sample(n, 1L)] <- Inf
    features <- c(features, "Inf answer")
  }
  if (draw[3] < 0.3) {
    row <- sample(n, 1L)
    for (j in items) columns[[j]][row] <- NA
    features <- c(features, "row with no answer")
  }
  if (draw[4] < 0.08) {
    j <- items[sample.int(length(items), 1L)]
    columns[[j]][] <- NA
    features <- c(features, "item with no answer")
  }
  x <- if (form == "matrix") {
    m <- do.call(cbind, lapply(columns, as.double))
    if (all(vapply(columns, function(v) all(is.na(v) | v == round(v)), TRUE)) &&
        stats::runif(1L) < 0.4) storage.mode(m) <- "integer"
    if (stats::runif(1L) < 0.3) rownames(m) <- paste0("r", seq_len(n))
    m
  } else {
    frame <- data.frame(row.names = seq_len(n))
    for (nm in names(columns)) frame[[nm]] <- columns[[nm]]
    if (stats::runif(1L) < 0.3) row.names(frame) <- paste0("r", seq_len(n))
    if (form == "tibble") tibble::as_tibble(frame) else frame
  }
  structure(list(x = x), label = sprintf(
    "seed %d: %s %d x %d (%s)%s", seed, form, n, p,
    paste(ifelse(grepl("^q", names(kinds)), paste(names(kinds), kinds), names(kinds)), collapse = ", "),
    if (length(features)) paste0("; ", paste(features, collapse = ", ")) else ""))
}

# A pool of random tables labelled by what they hold.
fuzz_survey_tables <- function(seeds) {
  tables <- lapply(seeds, fuzz_survey_table)
  stats::setNames(lapply(tables, `[[`, "x"), vapply(tables, attr, "", "label"))
}

# One column of a matrix or data frame.
fuzz_column <- function(x, j) if (is.matrix(x)) x[, j] else x[[j]]

# Missing cells of a column as the package reads them: NA, or a
# user-defined missing value of an SPSS column.
fuzz_missing <- function(col) {
  v <- if (is.factor(col)) as.integer(col) else as.vector(unclass(col))
  out <- is.na(v)
  codes <- attr(col, "na_values", exact = TRUE)
  if (is.numeric(codes)) out <- out | v %in% codes
  out
}

# Plain numbers of a column, level codes for a factor.
fuzz_numbers <- function(col) {
  if (is.factor(col)) as.double(as.integer(col)) else as.double(as.vector(unclass(col)))
}

# Attributes of a column that a completion must keep. An integer column
# may turn double when its filled values are not whole (candidates given
# in `values` with half steps), and labelled columns name the type in their
# class and labels.
fuzz_kept_attributes <- function(col) {
  a <- attributes(col)
  if (!is.null(a$class)) a$class <- setdiff(a$class, c("integer", "double"))
  if (!is.null(a$labels)) a$labels <- stats::setNames(as.double(a$labels), names(a$labels))
  a
}

# What is wrong with `result`, a completion of `data` (the user's object) in
# which the columns at `positions` are modelled, with the candidate table
# `table` (one column per modelled column; `continuous` ones have none).
# `kind`: "complete" keeps the observed answers and fills the missing ones
# with candidates, "fitted" puts a candidate in every modelled cell, "donor"
# fills each missing answer with an observed answer of its column.
completion_problems <- function(result, data, positions, table, continuous, kind = "complete") {
  # Imputations of a matrix come back as data frames, which with() needs.
  if (kind == "donor" && is.matrix(data)) data <- as.data.frame(data)
  shape <- c(class = identical(class(result), class(data)),
             dim = identical(dim(result), dim(data)),
             names = identical(dimnames(result), dimnames(data)) && identical(names(result), names(data)),
             row.names = is.matrix(data) || identical(attr(result, "row.names"), attr(data, "row.names")))
  if (!all(shape)) return(paste("result not shaped like the data:", paste(names(shape)[!shape], collapse = ", ")))
  if (is.matrix(data) && !(identical(typeof(result), typeof(data)) ||
                           (is.integer(data) && is.double(result)))) {
    return(paste("a", typeof(data), "matrix came back", typeof(result)))
  }
  problems <- character()
  for (j in seq_len(ncol(data))) {
    label <- colnames(data)[j] %||% as.character(j)
    got <- fuzz_column(result, j)
    col <- fuzz_column(data, j)
    k <- match(j, positions)
    if (is.na(k)) {
      if (!identical(got, col)) problems <- c(problems, paste("carried column", label, "changed"))
      next
    }
    if (!is.matrix(data) && !identical(fuzz_kept_attributes(got), fuzz_kept_attributes(col))) {
      problems <- c(problems, paste("column", label, "lost its class or attributes"))
      next
    }
    missing <- fuzz_missing(col)
    v <- fuzz_numbers(got)
    observed <- fuzz_numbers(col)[!missing]
    if (kind != "fitted" && !identical(v[!missing], observed)) {
      problems <- c(problems, paste("observed answers of", label, "changed"))
    }
    filled <- if (kind == "fitted") v else v[missing]
    candidates <- if (kind == "donor") observed else if (is.factor(col)) seq_along(levels(col)) else table[, k]
    ok <- !is.na(filled) & is.finite(filled) &
      (continuous[k] && kind != "donor" | filled %in% candidates)
    if (!all(ok)) {
      problems <- c(problems, sprintf("column %s filled with %s, not %s", label,
                                      paste(utils::head(unique(filled[!ok]), 3), collapse = ", "),
                                      if (kind == "donor") "an observed answer" else "a candidate"))
    }
  }
  problems
}

# Columns of a random table that the package must model, by their names.
fuzz_named_modelled <- function(x) grep("^(q\\d+|age|score)$", colnames(x))

# Positions of the columns that `exclude` or `continuous` names, as given
# in a call that succeeded.
fuzz_named_positions <- function(which, x) {
  if (is.null(which)) return(integer(0))
  if (is.character(which)) return(match(which, colnames(x)))
  as.integer(which)
}

# Runs a fitting function with the documented notes let through and the
# random-number state put back (folds and bootstraps draw, as documented).
fuzz_quiet_fit <- function(expr) {
  seed <- get(".Random.seed", globalenv())
  on.exit(assign(".Random.seed", seed, globalenv()))
  without_data_notes(without_convergence_warning(expr))
}

# Slips of the arguments that take columns: absent, misspelt, of the
# wrong type, meant for another argument.
fuzz_column_slips <- function() {
  list("absent name" = "nonexistent", "misspelt" = "Q1", "position 99" = 99, "position 0" = 0,
       "position 1" = 1, "NA" = NA, "TRUE" = TRUE, "factor" = factor("q1"),
       "empty string" = "", "list" = list("q1"), "a penalty value" = 0.5,
       "a loss" = "absolute", "id" = "id", "ref" = "ref", "age" = "age", "score" = "score",
       "q1" = "q1", "q1 and q2" = c("q1", "q2"), "every item" = paste0("q", 1:8),
       "no columns" = character(0), "negative" = -1, "1.5" = 1.5)
}

fuzz_survey_seeds <- function(k, from) seq(from, length.out = k)

# The valid table of the survey targets: a data frame with an item of every
# kind and carried columns (drawn by hand from seed 2, which holds them).
fuzz_survey_valid <- function() fuzz_survey_table(2L)$x

# vorn() on random tables with slipped arguments; each fit then goes
# through every method of a fit, whose results are checked as well.
survey_vorn_fuzz_target <- function() {
  valid <- list(x = fuzz_survey_valid(), values = NULL, lambda = c(0.5, 0.1),
                loss = "pseudo_huber", exclude = NULL, continuous = NULL,
                control = fuzz_control())
  pools <- list(
    x = c(fuzz_survey_tables(fuzz_survey_seeds(18, 100)), list(
      "character matrix of a table" = as.matrix(valid$x),
      "table as a list" = as.list(valid$x))),
    values = list("1 to 5" = 1:5, "1 to 11" = 1:11, "a penalty value" = 0.5,
                  "a loss" = "absolute", "half steps" = c(1.5, 1:11),
                  "sets by name for q1" = list(q1 = 1:5), "NULL" = NULL),
    lambda = list("NULL" = NULL, "0.2" = 0.2, "lambda_min" = "lambda_min", "as text" = "0.1",
                  "-1" = -1, "list" = list(0.5), "a column name" = "q1"),
    loss = list("abs" = "abs", "huber" = "huber", "a constant" = 0.5, "absolute" = "absolute",
                "truncated" = "truncated"),
    exclude = c(list("NULL" = NULL), fuzz_column_slips()),
    continuous = c(list("NULL" = NULL), fuzz_column_slips()),
    control = list("list" = list(max_iter = 50, nlambda = 3, progress = FALSE),
                   "scaled" = fuzz_control(scale = TRUE), "not centred" = fuzz_control(center = FALSE),
                   "misspelt setting" = list(maxiter = 50, progress = FALSE),
                   "a penalty value" = 0.5, "NULL" = NULL))
  call <- function(args) {
    fit <- fuzz_quiet_fit(do.call(vorn, args, quote = TRUE))
    list(fit = fit, methods = fuzz_fit_methods(fit))
  }
  check_value <- function(value, args) {
    fit <- value$fit
    problems <- vorn_fit_problems(fit, args)
    if (length(problems)) return(problems)
    x <- args$x
    # Named continuous columns are modelled as continuous; every other
    # column is taken by its values, a respondent number left out.
    forced <- fuzz_named_positions(args$continuous, x)
    expected <- setdiff(union(fuzz_named_modelled(x), forced), fuzz_named_positions(args$exclude, x))
    c(if (!setequal(fit$modelled, expected))
        paste("modelled", paste(colnames(x)[fit$modelled], collapse = ", "), "instead of",
              paste(colnames(x)[expected], collapse = ", ")),
      if (any(fit$continuous & grepl("^q", colnames(x)[fit$modelled]) & !fit$modelled %in% forced))
        "took a rating-scale item as continuous",
      fuzz_method_problems(value$methods, fit))
  }
  list(call = call, valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list(control = control_error_texts())),
       must_reach = c("value", "simpleError"), pools = pools)
}

# Every method of a fit on it, with a fitted penalty value; errors are kept
# as values, output is captured.
fuzz_fit_methods <- function(fit) {
  lambda <- fit$lambda[length(fit$lambda)]
  attempt <- function(expr) tryCatch(expr, error = identity)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  list(
    complete = attempt(complete(fit, lambda = lambda)),
    vorn_complete = attempt(vorn_complete(fit, lambda = lambda)),
    fitted = attempt(stats::fitted(fit, lambda = lambda)),
    residuals = attempt(stats::residuals(fit, lambda = lambda)),
    nobs = attempt(stats::nobs(fit)),
    predict = attempt(stats::predict(fit, fit$x, lambda = lambda)),
    print = attempt(utils::capture.output(print(fit))),
    summary = attempt(utils::capture.output(print(summary(fit)))),
    plot = attempt(plot(fit)),
    as.data.frame = attempt(as.data.frame(fit)),
    coef = attempt(stats::coef(fit)))
}

fuzz_method_problems <- function(results, fit) {
  lambda <- fit$lambda[length(fit$lambda)]
  data <- fit_data(fit)
  failed <- vapply(results, inherits, TRUE, what = "error")
  problems <- sprintf("%s() failed on the fit: %s", names(results)[failed & names(results) != "coef"],
                      vapply(results[failed & names(results) != "coef"], conditionMessage, ""))
  if (!failed[["coef"]] || !grepl("has no coefficients", conditionMessage(results$coef))) {
    problems <- c(problems, "coef() did not refuse")
  }
  check <- function(name, kind) {
    if (failed[[name]]) return(NULL)
    found <- completion_problems(results[[name]], fit$x, fit$modelled, fit$values, fit$continuous, kind)
    if (length(found)) paste0(name, "(): ", found)
  }
  residual <- results$residuals
  c(problems, check("complete", "complete"), check("vorn_complete", "complete"),
    check("fitted", "fitted"), check("predict", "complete"),
    if (!failed[["residuals"]] &&
        !(is.double(residual) && identical(dim(residual), dim(data)) &&
          identical(is.na(residual), is.na(data)) && all(is.finite(residual[!is.na(data)]))))
      "residuals() not NA exactly at the missing answers",
    if (!failed[["nobs"]] && !identical(as.double(results$nobs), as.double(sum(!is.na(data)))))
      "nobs() does not count the observed answers",
    if (!failed[["print"]] && !grepl("^Quvera fit of a", results$print[1])) "print() showed no fit",
    if (!failed[["plot"]] && !identical(results$plot, fit)) "plot() did not return the fit",
    if (!failed[["as.data.frame"]] && !(is.data.frame(results$as.data.frame) &&
                                         nrow(results$as.data.frame) == length(fit$lambda)))
      "as.data.frame() has no row per penalty value")
}

# vorn_cv() on random tables, with slips in its own arguments and in those
# it hands on to vorn(); the fit's completions at both chosen values are
# checked.
survey_vorn_cv_fuzz_target <- function() {
  control <- fuzz_control()
  valid <- list(x = fuzz_survey_valid(), nfolds = 2,
                "..." = list(lambda = c(0.5, 0.2, 0.05), control = control))
  with_control <- function(...) c(list(...), list(control = control))
  pools <- list(
    x = fuzz_survey_tables(fuzz_survey_seeds(8, 200)),
    nfolds = list("1" = 1, "as text" = "2", "2.5" = 2.5, "3" = 3, "1000" = 1000, "NA" = NA),
    "..." = list(
      "default path" = with_control(), "misspelt lambda" = with_control(lamda = 0.1),
      "nfold" = with_control(nfold = 2), "exclude id" = with_control(exclude = "id"),
      "continuous age" = with_control(continuous = "age"),
      "exclude absent" = with_control(exclude = "nonexistent"),
      "folds as a number" = with_control(foldid = 2), "unnamed" = with_control(0.5),
      "lambda as text" = with_control(lambda = "lambda_min"),
      "control misspelt" = list(control = list(maxiter = 50, progress = FALSE)),
      "lambda given twice" = with_control(lambda = 0.5, lambda = 0.1)))
  call <- function(args) {
    fit <- fuzz_quiet_fit(call_with_dots(vorn_cv, args))
    list(fit = fit, chosen = lapply(c(lambda_min = "lambda_min", lambda_1se = "lambda_1se"),
                                    function(l) tryCatch(complete(fit, lambda = l), error = identity)))
  }
  check_value <- function(value, args) {
    fit <- value$fit
    found <- lapply(names(value$chosen), function(l) {
      result <- value$chosen[[l]]
      if (inherits(result, "error")) return(paste0("complete(fit, \"", l, "\") failed: ", conditionMessage(result)))
      problems <- completion_problems(result, fit$x, fit$modelled, fit$values, fit$continuous)
      if (length(problems)) paste0("complete(fit, \"", l, "\"): ", problems)
    })
    c(if (!(inherits(fit, "vorn_cv") && identical(fit$x, args$x) && fit$lambda_min %in% fit$lambda &&
            fit$lambda_1se %in% fit$lambda && all(is.finite(fit$cv$mae))))
        "cross-validation results wrong",
      unlist(found))
  }
  list(call = call, valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list(
         control = control_error_texts(),
         "..." = c(paste0("`", c(names(formals(vorn)), "foldid"), "`"), control_error_texts()))),
       must_reach = c("value", "simpleError"), pools = pools)
}

# Fits of random tables, made once per run with the random-number state put
# back: one penalty value, a path, cross-validated, with columns excluded
# or forced continuous.
fuzz_survey_fits <- function() {
  seed <- get(".Random.seed", globalenv())
  on.exit(assign(".Random.seed", seed, globalenv()))
  set.seed(5)
  x <- fuzz_survey_valid()
  quiet <- function(expr) suppressMessages(suppressWarnings(expr))
  fits <- list(
    "one value" = quiet(vorn(x, lambda = 0.2, control = fuzz_control())),
    "path" = quiet(vorn(x, lambda = c(0.5, 0.2), control = fuzz_control())),
    "cross-validated" = quiet(vorn_cv(x, lambda = c(0.5, 0.2, 0.05), nfolds = 2, control = fuzz_control())),
    "q1 excluded" = quiet(vorn(x, lambda = 0.2, exclude = "q1", control = fuzz_control())),
    "age forced continuous" = quiet(vorn(x, lambda = 0.2, continuous = "age", control = fuzz_control())),
    "as a tibble" = quiet(vorn(tibble::as_tibble(x), lambda = 0.2, control = fuzz_control())))
  for (label in names(others <- fuzz_survey_tables(fuzz_survey_seeds(6, 300)))) {
    fit <- quiet(tryCatch(vorn_cv(others[[label]], lambda = c(0.5, 0.2), nfolds = 2,
                                  control = fuzz_control()), error = function(e) NULL))
    if (!is.null(fit)) fits[[paste("cross-validated", label)]] <- fit
  }
  fits
}

# predict() with new rows that are the fitted rows, part of them, or slips
# of them: columns missing, reordered, re-levelled, retyped, extra. New
# answers that are not candidates of the fit are data, used as they are;
# one beyond the range of its item's candidates comes with a documented
# warning, which the calls let through.
survey_predict_fuzz_target <- function() {
  fits <- fuzz_survey_fits()
  x <- fits[["one value"]]$x
  with_column <- function(name, value) {
    x[[name]] <- value
    x
  }
  items <- fuzz_named_modelled(x)
  factor_item <- names(x)[vapply(x, is.factor, TRUE)][1]
  numeric_item <- names(x)[items][vapply(x[items], function(v) !is.factor(v), TRUE)][1]
  all_missing <- x
  for (j in items) all_missing[[j]][] <- NA
  newdata <- list(
    "NULL" = NULL, "first rows" = x[1:3, ], "one row" = x[7, ], "0 rows" = x[0, ],
    "columns reversed" = x[rev(names(x))], "without an item" = x[-items[1]],
    "extra column" = cbind(x, extra = 1), "every answer missing" = all_missing,
    "tibble" = tibble::as_tibble(x), "unnamed" = unname(x),
    "modelled columns as a matrix" = as.matrix(x[vapply(x, is.numeric, TRUE)]),
    "names in upper case" = stats::setNames(x, toupper(names(x))),
    "factor re-levelled" = with_column(factor_item, factor(x[[factor_item]], levels = rev(levels(x[[factor_item]])),
                                                           ordered = is.ordered(x[[factor_item]]))),
    "factor as text" = with_column(factor_item, as.character(x[[factor_item]])),
    "factor as codes" = with_column(factor_item, as.integer(x[[factor_item]])),
    "factor with a new level" = with_column(factor_item, factor(x[[factor_item]], c(levels(x[[factor_item]]), "new"),
                                                                ordered = is.ordered(x[[factor_item]]))),
    "number as text" = with_column(numeric_item, as.character(unclass(x[[numeric_item]]))),
    "answer beyond the candidates" = with_column(numeric_item, replace(unclass(x[[numeric_item]]), 1, 99)),
    "answer between candidates" = with_column(numeric_item, replace(unclass(x[[numeric_item]]), 1, 1.5)),
    "Inf answer" = with_column(numeric_item, replace(as.double(unclass(x[[numeric_item]])), 2, Inf)),
    "labels dropped" = with_column(numeric_item, as.vector(unclass(x[[numeric_item]]))),
    "a list" = as.list(x), "a number" = 0.2)
  valid <- list(object = fits[["cross-validated"]], newdata = x[1:5, ], lambda = NULL, "..." = list())
  call <- function(args) {
    without_answer_range_warning(
      do.call(stats::predict, c(list(args$object), if (!is.null(args$newdata)) list(newdata = args$newdata),
                                list(lambda = args$lambda), args$"..."), quote = TRUE))
  }
  check_value <- function(value, args) {
    fit <- args$object
    data <- if (is.null(args$newdata)) fit$x else args$newdata
    positions <- if (is.null(args$newdata)) fit$modelled else
      if (is.null(colnames(data))) fit$modelled else match(colnames(fit$values), colnames(data))
    completion_problems(value, data, positions, fit$values, fit$continuous)
  }
  list(call = call, valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list(object = c("`lambda`", "`newdata`"),
                                                               "..." = "predict() does not take")),
       must_reach = c("value", "simpleError"),
       pools = list(object = fits, newdata = newdata,
                    lambda = list("lambda_min" = "lambda_min", "lambda_1se" = "lambda_1se",
                                  "0.2" = 0.2, "not fitted" = 0.3, "misspelt name" = "lambda.min",
                                  "two values" = c(0.5, 0.2), "a table" = x),
                    "..." = list("misspelt lambda" = list(lamda = 0.2), "new_data" = list(new_data = x),
                                 "type" = list(type = "response"), "unnamed" = list(0.2))))
}

without_answer_range_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("^`newdata` has answers outside the range of their item's candidates",
              conditionMessage(w))) {
      invokeRestart("muffleWarning")
    }
  })
}

# The methods of a fit, chosen by a pseudo-argument `method`, on fits of
# random tables with slipped `lambda` and further arguments.
survey_methods_fuzz_target <- function() {
  fits <- fuzz_survey_fits()
  methods <- list(
    complete = complete, vorn_complete = vorn_complete, fitted = stats::fitted,
    residuals = stats::residuals, nobs = stats::nobs, print = print, summary = summary,
    plot = plot, as.data.frame = as.data.frame, coef = stats::coef)
  valid <- list(method = "complete", object = fits[["cross-validated"]], lambda = NULL, "..." = list())
  call <- function(args) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    fun <- methods[[args$method]]
    call_args <- c(list(args$object), if (!is.null(args$lambda)) list(lambda = args$lambda), args$"...")
    shown <- utils::capture.output(value <- do.call(fun, call_args, quote = TRUE))
    value
  }
  check_value <- function(value, args) {
    fit <- args$object
    i <- tryCatch(lambda_index(fit, args$lambda), error = function(e) NA)
    data <- fit_data(fit)
    switch(args$method,
      complete = , vorn_complete =
        completion_problems(value, fit$x, fit$modelled, fit$values, fit$continuous),
      fitted = completion_problems(value, fit$x, fit$modelled, fit$values, fit$continuous, "fitted"),
      residuals = if (!(is.double(value) && identical(dim(value), dim(data)) &&
                        identical(is.na(value), is.na(data))))
        "residuals() not NA exactly at the missing answers",
      nobs = if (!identical(as.double(value), as.double(sum(!is.na(data))))) "nobs() miscounted",
      print = , plot = if (!identical(value, fit)) paste0(args$method, "() did not return the fit"),
      summary = if (!inherits(value, "summary.vorn")) "summary() gave no summary",
      as.data.frame = if (!is.data.frame(value)) "as.data.frame() gave no data frame",
      coef = "coef() returned a value")
  }
  method_texts <- c("has no coefficients", "does not take the argument", "this fit has several penalty values")
  list(call = call, valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list(object = "`lambda`", method = method_texts,
                                                               "..." = c("does not take the argument", "`row.names`", "`which`", "`digits`"))),
       must_reach = c("value", "simpleError"),
       pools = list(method = as.list(stats::setNames(names(methods), names(methods))),
                    object = fits,
                    lambda = list("lambda_min" = "lambda_min", "lambda_1se" = "lambda_1se",
                                  "0.2" = 0.2, "not fitted" = 0.3, "misspelt name" = "lambda.min",
                                  "NA" = NA, "a column name" = "q1"),
                    "..." = list("misspelt lambda" = list(lamda = 0.2), "s" = list(s = "lambda_1se"),
                                 "which" = list(which = "cv"), "digits" = list(digits = 2),
                                 "unnamed" = list(0.2), "newdata" = list(newdata = fits[[1]]$x))))
}

# vorn_mi() on random tables; every completed data set keeps the data's
# columns and answers and fills each missing answer with an answer that
# someone gave to the same item.
survey_mi_fuzz_target <- function() {
  x <- fuzz_survey_valid()
  control <- fuzz_control()
  fit_of_x <- suppressMessages(suppressWarnings(vorn(x, lambda = 0.2, control = control)))
  valid <- list(data = x, m = 2, donors = 3, fit = NULL,
                "..." = list(control = control))
  call <- function(args) fuzz_quiet_fit(call_with_dots(vorn_mi, args))
  check_value <- function(value, args) {
    if (!inherits(value, "mids")) return(paste("returned a", class(value)[1]))
    model <- value$vorn
    unlist(lapply(seq_len(value$m), function(k) {
      problems <- completion_problems(mice::complete(value, k), args$data, model$modelled,
                                      model$values, model$continuous, "donor")
      if (length(problems)) paste0("imputation ", k, ": ", problems)
    }))
  }
  list(call = call, valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list(
         fit = "`data`", data = "`fit`",
         "..." = c(paste0("`", names(formals(vorn)), "`"), "`...`"))),
       must_reach = c("value", "simpleError"),
       pools = list(
         data = c(fuzz_survey_tables(fuzz_survey_seeds(6, 400)), list("NULL" = NULL)),
         m = list("1" = 1, "as text" = "2", "3" = 3, "NA" = NA, "two values" = c(2, 3)),
         donors = list("0" = 0, "1" = 1, "1000" = 1000, "2.5" = 2.5, "NULL" = NULL),
         fit = list("fit of the data" = fit_of_x, "a penalty value" = 0.2,
                    "fit of a tibble" = suppressMessages(suppressWarnings(
                      vorn(tibble::as_tibble(x), lambda = 0.2, control = control))),
                    "path without a choice" = suppressMessages(suppressWarnings(
                      vorn(x, lambda = c(0.5, 0.2), control = control)))),
         "..." = list("none" = list(), "misspelt" = list(lamda = 0.2, control = control),
                      "exclude id" = list(exclude = "id", control = control),
                      "continuous age" = list(continuous = "age", control = control),
                      "nfolds misspelt" = list(nfold = 2, control = control))))
}

# The targets of the survey tables, and the number of random calls for
# each: their calls fit several models, so they take an eighth of what the
# other targets take.
survey_fuzz_targets <- function() {
  list("vorn() on survey tables, and the methods of its fits" = survey_vorn_fuzz_target(),
       "vorn_cv() on survey tables" = survey_vorn_cv_fuzz_target(),
       "predict() with slipped new rows" = survey_predict_fuzz_target(),
       "methods of survey fits" = survey_methods_fuzz_target(),
       "vorn_mi() on survey tables" = survey_mi_fuzz_target())
}

survey_random_calls <- function() max(1L, fuzz_random_calls() %/% 8L)
