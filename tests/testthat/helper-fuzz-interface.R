# Targets of the randomised bad-input test for the fitting functions: vorn(),
# vorn_cv() and vorn_control(). The functions of a fit are in
# helper-fuzz-fit-methods.R; both join fuzz_targets().

# A 6 x 4 rating matrix on 1..5 with dimnames and four missing cells, one in
# each column. Built without random numbers.
fuzz_ratings <- function() {
  x <- outer(1:6, 1:4, function(i, j) (i * j + i) %% 5 + 1)
  x[c(2, 9, 15, 22)] <- NA
  dimnames(x) <- list(paste0("r", 1:6), paste0("q", 1:4))
  x
}

fuzz_control <- function(...) {
  settings <- utils::modifyList(list(max_iter = 50L, nlambda = 3L, progress = FALSE), list(...))
  do.call(vorn_control, settings)
}

fuzz_control_settings <- function() setdiff(names(formals(vorn_control)), "...")

# What an error about the control settings may name instead of `control`.
control_error_texts <- function() {
  c("unknown control setting", "by name only", paste0("`", fuzz_control_settings(), "`"))
}

# The valid call of vorn(); vorn_cv() takes the same arguments and more.
vorn_fuzz_valid <- function() {
  list(x = fuzz_ratings(), values = NULL, lambda = c(0.5, 0.1), loss = "pseudo_huber",
       loss_const = NULL, control = fuzz_control())
}

# Calls `fun` with the pseudo-argument "..." (a list of further arguments)
# spliced in; objects are passed as they are, never evaluated as code.
call_with_dots <- function(fun, args) {
  do.call(fun, c(args[names(args) != "..."], args$"..."), quote = TRUE)
}

# An error passes when it comes from the package's own checks, which raise
# plain errors without a call, and its message names one of the replaced
# arguments: `name` in backticks, or one of the texts `also` allows for it.
interface_error_check <- function(valid, also = list()) {
  function(cond, args) {
    replaced <- names(args)[!mapply(identical, args, valid[names(args)])]
    patterns <- unlist(c(paste0("`", replaced, "`"), paste0("`", replaced, "[["), also[replaced]))
    msg <- conditionMessage(cond)
    c(if (!identical(class(cond), c("simpleError", "error", "condition")) ||
          !is.null(conditionCall(cond)))
        paste0("error not raised by an argument check (", class(cond)[1], " in ",
               paste(deparse(conditionCall(cond), nlines = 1L), collapse = ""), "): ",
               substr(msg, 1L, 200L)),
      if (!any(vapply(patterns, grepl, TRUE, x = msg, fixed = TRUE)))
        paste0("error names none of ", paste(replaced, collapse = ", "), ": ",
               substr(msg, 1L, 200L)))
  }
}

# Runs a fitting function with the non-convergence and instability warnings,
# which are documented and say what to try, let through silently; any other warning
# still reaches the guard.
without_convergence_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("did not converge within max_iter|became numerically unstable",
              conditionMessage(w))) {
      invokeRestart("muffleWarning")
    }
  })
}

# The notes on the data (columns left out, rows with no answer, scales, the
# categories that complete() filled in) and
# the warnings on items with too few answers, on values that look like
# missing-value codes or missing answers, on answers beyond value labels and
# on numbers stored as text are documented and expected for some of the
# data in the pools; any other message or warning still reaches the guard.
without_data_notes <- function(expr) {
  withCallingHandlers(expr, message = function(m) {
    if (grepl("^(Modelled as items: |Not imputed, these columns keep |\\d+ rows? of `x` ha(s|ve) no observed answer|The modelled columns are on different scales|Columns of categories filled in )",
              conditionMessage(m))) {
      invokeRestart("muffleMessage")
    }
  }, warning = function(w) {
    if (grepl(paste("fewer than \\d+ observed answers|look like missing-value codes",
                    "look like missing answers|value labels of their items do not name",
                    "numbers stored as (text|factor levels)", sep = "|"),
              conditionMessage(w))) {
      invokeRestart("muffleWarning")
    }
  })
}

# Cells of each fitted L are candidates of their column.
in_candidate_table <- function(L, table) {
  all(vapply(seq_len(ncol(L)), function(j) all(L[, j] %in% table[, j]), TRUE))
}

# A fit must be complete and consistent with what was asked: the data kept
# as given, the penalty values asked for (largest first), one discrete L and
# one Z per value with a row per row of the data and a column per modelled
# column, finite candidates and scale.
vorn_fit_problems <- function(value, args) {
  if (!inherits(value, "vorn")) return(paste("returned a", class(value)[1]))
  d <- c(nrow(args$x), length(value$modelled))
  k <- length(value$lambda)
  matrices <- function(el, also = function(M) TRUE) {
    is.list(el) && length(el) == k &&
      all(vapply(el, function(M) is.double(M) && identical(dim(M), d) && also(M), TRUE))
  }
  asked <- if (is.null(args$lambda)) value$lambda else args$lambda
  table <- value$values
  ok <- c(x = identical(value$x, args$x),
          modelled = is.integer(value$modelled) && length(value$modelled) >= 1L &&
            !anyDuplicated(value$modelled) && all(value$modelled %in% seq_len(ncol(args$x))),
          lambda = is.double(value$lambda) && k >= 1L && all(is.finite(value$lambda)) &&
            all(value$lambda >= 0) && !is.unsorted(rev(value$lambda), strictly = TRUE) &&
            is.numeric(asked) && all(value$lambda %in% as.double(asked)) &&
            (inherits(value, "vorn_cv") || setequal(value$lambda, as.double(asked))),
          values = is.double(table) && is.matrix(table) && ncol(table) == d[2] &&
            nrow(table) >= 1L && all(is.finite(table)),
          d_max = is.double(value$d_max) && length(value$d_max) == 1L &&
            is.finite(value$d_max) && value$d_max > 0,
          loss_const = is.null(value$loss_const) ||
            (is.double(value$loss_const) && length(value$loss_const) == 1L &&
               is.finite(value$loss_const) && value$loss_const > 0),
          # Continuous columns have no candidates: any finite number.
          L = matrices(lapply(seq_len(k), function(i) fitted_L(value, i)), function(L) {
            continuous <- is_continuous(value)
            in_candidate_table(L[, !continuous, drop = FALSE], table[, !continuous, drop = FALSE]) &&
              all(is.finite(L[, continuous]))
          }),
          # No rank where a run became unstable.
          rank = is.integer(value$rank) && length(value$rank) == k &&
            is.logical(value$finite) && length(value$finite) == k &&
            all(ifelse(value$finite, value$rank >= 0L & value$rank <= min(d), is.na(value$rank))),
          objective = is.double(value$objective) && length(value$objective) == k,
          converged = is.logical(value$converged) && length(value$converged) == k &&
            !anyNA(value$converged),
          nb_iter = is.integer(value$nb_iter) && length(value$nb_iter) == k &&
            all(value$nb_iter >= 1L & value$nb_iter <= value$control$max_iter),
          lambda_chosen = if (k == 1L) identical(value$lambda_chosen, value$lambda) else
            inherits(value, "vorn_cv") || is.null(value$lambda_chosen))
  if (!all(ok %in% TRUE)) paste("fit wrong in", paste(names(ok)[!(ok %in% TRUE)], collapse = ", "))
}

# Pools shared by vorn() and vorn_cv(), around the valid call `valid`.
vorn_argument_pools <- function(valid) {
  x <- valid$x
  frame <- as.data.frame(x)
  with_q2 <- function(column) {
    frame$q2 <- column
    frame
  }
  with_na <- function(rows, cols) {
    x[rows, cols] <- NA
    x
  }
  filled <- x
  filled[is.na(filled)] <- 3
  V <- matrix(as.double(1:5), 5L, ncol(x))
  sets <- rep(list(1:5), ncol(x))
  control <- valid$control
  changed_control <- function(name, value) {
    control[name] <- list(value)
    control
  }
  wrong <- fuzz_wrong_types()
  list(
    x = c(wrong, fuzz_matrix_types(x), fuzz_matrix_shapes(x), fuzz_hostile_cells(x), list(
      "character column" = with_q2(as.character(frame$q2)),
      "factor column" = with_q2(factor(frame$q2)),
      "logical column" = with_q2(frame$q2 > 2),
      "list column" = with_q2(as.list(frame$q2)),
      "Date column" = with_q2(as.Date("2020-01-01") + frame$q2),
      "matrix column" = with_q2(cbind(frame$q2, frame$q2)),
      "row with no observed value" = with_na(3, ), "column with no observed value" = with_na(, 2),
      "0-row data frame" = frame[0, ], "0-column data frame" = frame[, 0],
      "automatic row names" = unname(frame), "no dimnames" = unname(x),
      "integer data frame" = as.data.frame(array(as.integer(x), dim(x))),
      "no missing cell" = filled, "one row" = x[1, , drop = FALSE],
      "one column observed once" = with_na(-1, 1), "constant" = x * 0 + 3,
      "huge values" = x * 1e300, "extreme values" = fuzz_with_cell(filled, -1.7e308, 5L),
      "tiny values" = x * 1e-320, "table" = as.table(filled))),
    values = c(wrong, fuzz_matrix_types(V), fuzz_matrix_shapes(V), fuzz_hostile_cells(V),
               fuzz_hostile_candidates(V), list(
      "vector" = c(5, 1:4, 3), "integer vector" = 1:5, "one candidate" = 3,
      "vector with NA" = c(1:5, NA), "empty vector" = numeric(0), "NaN vector" = NaN,
      "vector with Inf" = c(1:5, Inf), "character vector" = as.character(1:5),
      "far apart" = c(-1e308, 1e308), "one set per column" = sets, "short list" = sets[-1],
      "long list" = c(sets, sets), "empty list" = list(),
      "list with NULL" = replace(sets, 2L, list(NULL)),
      "list with an empty set" = replace(sets, 2L, list(numeric(0))),
      "list with NA" = replace(sets, 2L, list(c(1, NA))),
      "list with character" = replace(sets, 2L, list(letters)),
      "list with factor" = replace(sets, 2L, list(factor(1:5))),
      "list of lists" = replace(sets, 2L, list(list(1, 2))),
      "unequal sets" = list(1:5, 1:2, c(7, 2.5), 3),
      "named list" = stats::setNames(sets, colnames(x)))),
    lambda = c(wrong, fuzz_hostile_lambda(), list(
      "duplicated" = c(0.5, 0.5, 0.1), "increasing" = c(0.1, 0.5), "tiny" = 1e-300,
      "2^31" = 2^31, "-0" = -0, "numbers as text" = c("0.5", "0.1"), "list of numbers" = list(0.5, 0.1))),
    loss = c(wrong, fuzz_hostile_strings(), list(
      "default" = c("pseudo_huber", "absolute", "truncated"), "abbreviated" = "abs",
      "loss as a factor" = factor("absolute"))),
    loss_const = c(wrong, fuzz_hostile_numbers()),
    control = c(wrong, list(
      "empty list" = list(), "valid list" = list(max_iter = 20), "one iteration" = list(max_iter = 1),
      "rank cap" = list(rank_max = 1, max_iter = 20), "mu 0" = list(mu = 0), "mu NA" = list(mu = NA),
      "delta 0.5" = list(delta = 0.5), "max_iter 2.9" = list(max_iter = 2.9),
      "unknown name" = list(maxiter = 10), "unnamed" = list(1), "partly named" = list(mu = 1, 2),
      "progress NA" = list(progress = NA), "rank_max 0" = list(rank_max = 0),
      "nlambda 0" = list(nlambda = 0), "svd_tol Inf" = list(svd_tol = Inf),
      "conv_tol NaN" = list(conv_tol = NaN), "lambda_min_ratio 2" = list(lambda_min_ratio = 2),
      "settings as a data frame" = data.frame(mu = 1),
      "object with mu 0" = changed_control("mu", 0),
      "object with delta NA" = changed_control("delta", NA),
      "object with max_iter -1" = changed_control("max_iter", -1L),
      "object with max_iter as text" = changed_control("max_iter", "50"),
      "object with an extra setting" = changed_control("foo", 1),
      "object without max_iter" = changed_control("max_iter", NULL),
      "empty object" = structure(list(), class = "vorn_control"))))
}

vorn_fuzz_target <- function() {
  valid <- vorn_fuzz_valid()
  list(call = function(args) without_data_notes(without_convergence_warning(do.call(vorn, args, quote = TRUE))),
       valid = valid,
       check_value = vorn_fit_problems,
       check_error = interface_error_check(valid, also = list(control = control_error_texts())),
       must_reach = c("value", "simpleError"),
       pools = vorn_argument_pools(valid))
}

# vorn_cv() takes vorn()'s arguments through `...`: the pseudo-argument
# "..." holds further arguments spliced into the call.
vorn_cv_fuzz_target <- function() {
  valid <- c(vorn_fuzz_valid(), list(nfolds = 2, "..." = list()))
  pools <- vorn_argument_pools(valid)
  # Errors of candidates at both ends of the double range overflow when the
  # folds' scores are summed, unless long double is wider than double (not
  # on every platform, nor under valgrind); such scales are out of reach.
  pools$values[["far apart"]] <- NULL
  pools$nfolds <- c(fuzz_wrong_types(), fuzz_hostile_numbers(), list(
    "3" = 3, "as many as observed cells" = sum(!is.na(valid$x)), "one more" = sum(!is.na(valid$x)) + 1))
  pools$"..." <- list("unnamed" = list(1), "unknown name" = list(nfold = 3),
                      "lambda again" = list(lambda = 0.2),
                      "control setting" = list(max_iter = 10), "empty name" = stats::setNames(list(1), ""))
  call <- function(args) {
    # Folds are drawn at random, as documented; the guard would see the
    # random-number state move, so it is put back.
    seed <- get(".Random.seed", globalenv())
    on.exit(assign(".Random.seed", seed, globalenv()))
    without_data_notes(without_convergence_warning(call_with_dots(vorn_cv, args)))
  }
  check_value <- function(value, args) {
    given <- c(names(args)[names(args) != "..."], names(args$"..."))
    c(if (anyDuplicated(given)) "accepted an argument given twice",
      vorn_fit_problems(value, args),
      if (!(inherits(value, "vorn_cv") && is.data.frame(value$cv) &&
            nrow(value$cv) == length(value$lambda) && all(is.finite(value$cv$mae)) &&
            value$lambda_min %in% value$lambda && value$lambda_1se >= value$lambda_min &&
            identical(value$lambda_chosen, value$lambda_min) &&
            identical(value$nfolds, as.integer(args$nfolds))))
        "cross-validation results wrong")
  }
  list(call = call, valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list(control = control_error_texts())),
       must_reach = c("value", "simpleError"),
       pools = pools)
}

# Every setting with every kind of bad value; a returned object holds exactly
# the values given, none rounded or recycled.
vorn_control_fuzz_target <- function() {
  valid <- list(rank_max = NULL, svd_tol = 1e-4, mu = 0.01, delta = 1.5, conv_tol = 1e-4,
                max_iter = 500L, center = TRUE, scale = FALSE, rho_max = 1e8, cores = 1L,
                cv_early_stop = TRUE, cv_conv_tol = 1e-3, cv_latent_folds = 3L, nlambda = 20L,
                lambda_min_ratio = 0.02, progress = FALSE,
                solver = "auto", "..." = list())
  number <- c(fuzz_wrong_types(), fuzz_hostile_numbers())
  pools <- lapply(valid[fuzz_control_settings()], function(v) number)
  pools$rank_max <- c(number, list("1" = 1, "integer max" = .Machine$integer.max))
  flags <- c(fuzz_wrong_types(), list(
    "TRUE" = TRUE, "NA" = NA, "string" = "TRUE", "1" = 1, "two" = c(TRUE, FALSE),
    "empty" = logical(0)))
  pools[c("progress", "center", "scale", "cv_early_stop")] <- list(flags)
  pools$solver <- c(fuzz_wrong_types(), fuzz_hostile_strings(), list(
    "factored" = "factored", "admm" = "admm", "two solvers" = c("auto", "admm"),
    "abbreviated" = "fact", "solver in upper case" = "ADMM"))
  pools$"..." <- list("unnamed" = list(1), "unknown name" = list(maxiter = 10),
                      "two unknown names" = list(foo = 1, bar = 2),
                      "abbreviated" = list(max = 10), "empty name" = stats::setNames(list(1), ""))
  check_value <- function(value, args) {
    settings <- args[fuzz_control_settings()]
    same <- mapply(function(got, given) {
      if (is.null(given)) return(is.null(got))
      (is.numeric(given) || is.logical(given) || is.character(given)) && length(given) == 1L &&
        length(got) == 1L && isTRUE(got == given)
    }, value[fuzz_control_settings()], settings)
    c(if (!inherits(value, "vorn_control") || !identical(names(value), fuzz_control_settings()))
        "returned no control object",
      if (!all(same)) paste("settings changed:", paste(names(same)[!same], collapse = ", ")))
  }
  list(call = function(args) call_with_dots(vorn_control, args),
       valid = valid, check_value = check_value,
       check_error = interface_error_check(valid, also = list("..." = control_error_texts())),
       must_reach = c("value", "simpleError"),
       pools = pools)
}
