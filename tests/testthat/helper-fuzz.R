# Randomised bad-input harness. A target is a function under test with a valid
# argument list, pools of replacement values per argument (wrong types, wrong
# shapes, hostile values; valid variants may be mixed in) and two checks: one
# for a returned value, one for a raised error. fuzz_target() calls the target
# once with every pool value in place of its argument, then n_random times
# with several arguments replaced at once, and returns what went wrong.

# Runs fun(args) and records what a caller could notice besides the value:
# console output, messages, warnings, and any change to the argument objects
# or to R's random-number state.
# Objects are compared as serialized in format 2, which writes every value
# out in full: format 3 writes some vectors in R's compact (ALTREP) forms,
# whose bookkeeping R itself resets when C code reads the values, so equal
# values could compare as changed.
guarded_call <- function(fun, args) {
  before <- lapply(args, serialize, connection = NULL, version = 2)
  seed_before <- get0(".Random.seed", globalenv())
  warnings <- character()
  messages <- character()
  value <- NULL
  sunk_messages <- character()
  output <- utils::capture.output(
    sunk_messages <- utils::capture.output(
      value <- withCallingHandlers(
        tryCatch(fun(args), error = identity),
        warning = function(w) {
          warnings <<- c(warnings, conditionMessage(w))
          invokeRestart("muffleWarning")
        },
        message = function(m) {
          messages <<- c(messages, conditionMessage(m))
          invokeRestart("muffleMessage")
        }),
      type = "message"),
    type = "output")
  after <- lapply(args, serialize, connection = NULL, version = 2)
  list(value = value,
       problems = c(
         if (length(output)) paste("printed:", paste(output, collapse = " | ")),
         if (length(sunk_messages) || length(messages))
           paste("wrote to stderr:", paste(c(sunk_messages, messages), collapse = " | ")),
         if (length(warnings)) paste("warned:", paste(warnings, collapse = " | ")),
         if (!identical(before, after))
           paste("changed the caller's", paste(names(args)[!mapply(identical, before, after)],
                                               collapse = ", ")),
         if (!identical(seed_before, get0(".Random.seed", globalenv())))
           "changed the random-number state"))
}

# Objects of every kind a caller might pass by mistake; complex, raw and
# logical are numeric to the routine, the rest are not.
fuzz_wrong_types <- function() {
  list("NULL" = NULL, "character" = "1", "list" = list(1), "function" = function() 1,
       "environment" = new.env(), "complex" = 1 + 0i, "raw" = as.raw(1),
       "logical" = TRUE, "factor" = factor("a"), "data frame" = data.frame(a = 1),
       "S4 object" = methods::getClass("numeric"), "symbol" = quote(a),
       "call" = quote(f(1)))
}

# The same matrix stored as every other type, and in other containers.
fuzz_matrix_types <- function(M) {
  list("character matrix" = array(as.character(M), dim(M)),
       "list matrix" = array(as.list(M), dim(M)),
       "complex matrix" = M + 0i,
       "raw matrix" = array(as.raw(1), dim(M)),
       "logical matrix" = M > 1,
       "integer matrix" = array(as.integer(M), dim(M)),
       "factor with dim" = structure(factor(M), dim = dim(M)),
       "data frame of the matrix" = as.data.frame(M))
}

fuzz_matrix_shapes <- function(M) {
  list("0 rows" = M[0, , drop = FALSE], "0 columns" = M[, 0, drop = FALSE],
       "0 x 0" = M[0, 0, drop = FALSE], "1 x 1" = M[1, 1, drop = FALSE],
       "1 column" = M[, 1, drop = FALSE], "transposed" = t(M),
       "extra row" = rbind(M, M[1, ]), "extra column" = cbind(M, M[, 1]),
       "no dim" = as.vector(M), "3-d array" = array(M, c(dim(M), 1L)))
}

fuzz_with_cell <- function(M, value, cell = 1L) {
  M[cell] <- value
  M
}

fuzz_hostile_cells <- function(M) {
  list("NA cell" = fuzz_with_cell(M, NA), "NaN cell" = fuzz_with_cell(M, NaN),
       "Inf cell" = fuzz_with_cell(M, Inf), "-Inf cell" = fuzz_with_cell(M, -Inf),
       "1e300 cell" = fuzz_with_cell(M, 1e300), "all NA" = array(NA_real_, dim(M)))
}

fuzz_hostile_numbers <- function() {
  list("NA" = NA_real_, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf, "0" = 0, "-1" = -1,
       "2.9" = 2.9, "1e300" = 1e300, "-1e300" = -1e300, "2^32" = 2^32, "2^31" = 2^31,
       "-2^31" = -2^31, "tiny" = 1e-320, "integer" = 2L, "empty" = numeric(0),
       "two values" = c(1, 2), "1 x 1 matrix" = matrix(1), "named" = c(a = 1))
}

fuzz_hostile_strings <- function() {
  list("NA" = NA_character_, "empty" = "", "upper case" = "ABSOLUTE",
       "trailing blank" = "absolute ", "hyphen" = "pseudo-huber",
       "two strings" = c("absolute", "truncated"), "no strings" = character(0),
       "number" = 1, "long" = strrep("a", 1e5), "non-ASCII" = "\u00e9\u00df",
       "absolute" = "absolute", "truncated" = "truncated", "pseudo_huber" = "pseudo_huber")
}

# Index lists hold 0-based (row, column) pairs in an n x p matrix.
fuzz_hostile_indices <- function(I, n, p) {
  c(fuzz_hostile_cells(I)[c("NA cell", "NaN cell", "Inf cell", "-Inf cell", "1e300 cell", "all NA")],
    list("-1" = fuzz_with_cell(I, -1), "2.9" = fuzz_with_cell(I, 2.9),
         "2^32" = fuzz_with_cell(I, 2^32), "2^32 - 1" = fuzz_with_cell(I, 2^32 - 1),
         "integer max" = fuzz_with_cell(I, .Machine$integer.max),
         "row n" = fuzz_with_cell(I, n), "column p" = fuzz_with_cell(I, p, nrow(I) + 1L),
         "empty" = I[0, , drop = FALSE], "duplicated" = rbind(I, I),
         "three columns" = cbind(I, 0L), "double" = I + 0))
}

fuzz_hostile_candidates <- function(V) {
  list("one row" = V[1, , drop = FALSE], "NaN candidate" = fuzz_with_cell(V, NaN, 2L),
       "NaN column" = {V[, 1] <- NaN; V}, "Inf candidate" = fuzz_with_cell(V, Inf),
       "repeated rows" = rbind(V, V))
}

fuzz_hostile_lambda <- function() {
  list("NA" = NA_real_, "NaN" = NaN, "with NA" = c(0.5, NA), "Inf" = Inf, "-1" = -1,
       "0" = 0, "1e300" = 1e300, "empty" = numeric(0), "three values" = c(0.5, 0.2, 0.1),
       "twelve values" = seq(1, 0.01, length.out = 12), "matrix" = matrix(c(0.5, 0.2), 1),
       "named" = c(a = 0.5, b = 0.2), "integer" = 1L, "factor of labels" = factor(c("a", "b")))
}

# Runs one target; returns the number of calls, how they ended and the
# problems found, each prefixed with the replaced arguments.
fuzz_target <- function(target, n_random) {
  arg_names <- names(target$pools)
  # Values are drawn by label, so a repeated label would hide a pool entry.
  repeated <- vapply(target$pools, function(pool) anyDuplicated(names(pool)) > 0L, TRUE)
  if (any(repeated)) stop("repeated labels in the pools of ", paste(arg_names[repeated], collapse = ", "))
  outcomes <- character()
  problems <- character()
  run <- function(replaced) {
    args <- target$valid
    for (a in names(replaced)) args[a] <- list(target$pools[[a]][[replaced[[a]]]])
    res <- guarded_call(target$call, args)
    ended <- if (inherits(res$value, "error")) {
      c(target$check_error(res$value, args), class(res$value)[1])
    } else {
      c(target$check_value(res$value, args), "value")
    }
    outcomes <<- c(outcomes, ended[length(ended)])
    found <- c(res$problems, ended[-length(ended)])
    if (length(found)) {
      what <- paste(names(replaced), unlist(replaced), sep = " = ", collapse = "; ")
      problems <<- c(problems, paste0("[", what, "] ", found))
    }
    ended[length(ended)]
  }
  passed <- list()
  for (a in arg_names) {
    ended <- vapply(names(target$pools[[a]]), function(label) run(stats::setNames(list(label), a)), "")
    passed[[a]] <- names(ended)[ended == "value"]
  }
  # With one argument the sweep has already made every call there is.
  most <- min(4L, length(arg_names))
  if (most < 2L) n_random <- 0L
  for (i in seq_len(n_random)) {
    chosen <- sample(arg_names, 1L + sample.int(most - 1L, 1L))
    # Every second call combines values that each passed alone: most bad
    # values fail at once and would hide faults of valid but odd combinations.
    labels <- function(a) {
      if (i %% 2L == 0L && length(passed[[a]])) passed[[a]] else names(target$pools[[a]])
    }
    run(stats::setNames(lapply(chosen, function(a) sample(labels(a), 1)), chosen))
  }
  list(calls = length(outcomes), outcomes = table(outcomes), problems = problems)
}

# Random calls on top of the sweep: a few hundred by default, more when the
# sanitizer run asks for them.
fuzz_random_calls <- function(default = 300L) {
  n <- suppressWarnings(as.integer(Sys.getenv("QUVERA_FUZZ_CALLS", "")))
  if (is.na(n) || n < 0L) default else n
}
