# Argument checks shared by the user functions. Each names the argument and
# says what was expected; every test guards against NA explicitly.

is_single_number <- function(v) {
  is.numeric(v) && length(v) == 1L && !is.na(v)
}

check_number <- function(v, name, lower, expected, strict = FALSE) {
  ok <- is_single_number(v) && is.finite(v) && (if (strict) v > lower else v >= lower)
  if (!ok) stop(sprintf("`%s` must be %s, not %s", name, expected, describe(v)), call. = FALSE)
  as.double(v)
}

check_count <- function(v, name, lower) {
  ok <- is_single_number(v) && is.finite(v) && v == round(v) && v >= lower &&
    v <= .Machine$integer.max
  if (!ok) {
    stop(sprintf("`%s` must be a whole number of at least %d, not %s", name, lower,
                 describe(v)), call. = FALSE)
  }
  as.integer(v)
}

check_ratio <- function(v) {
  ok <- is_single_number(v) && is.finite(v) && v > 0 && v <= 1
  if (!ok) {
    stop(sprintf("`lambda_min_ratio` must be a number in (0, 1], not %s", describe(v)),
         call. = FALSE)
  }
  as.double(v)
}

check_flag <- function(v, name) {
  if (!(is.logical(v) && length(v) == 1L && !is.na(v))) {
    stop(sprintf("`%s` must be TRUE or FALSE, not %s", name, describe(v)), call. = FALSE)
  }
  v
}

# The losses the solver offers; vorn()'s `loss` lists them in this order.
loss_names <- c("pseudo_huber", "absolute", "truncated")

check_loss <- function(loss) {
  check_choice(loss, loss_names, "loss")
}

# One of `choices` from an argument whose default is `choices` itself, as
# match.arg() takes it, with an error that lists them.
check_choice <- function(value, choices, name) {
  expected <- sprintf("`%s` must be one of %s", name, paste(quoted(choices), collapse = ", "))
  if (!is.character(value) || anyNA(value)) stop(expected, call. = FALSE)
  tryCatch(match.arg(value, choices), error = function(e) {
    stop(sprintf("%s, not %s", expected, describe(value)), call. = FALSE)
  })
}

check_loss_const <- function(loss_const, loss) {
  if (is.null(loss_const)) return(NULL)
  if (loss == "absolute") {
    stop(paste("`loss_const` is not used by the \"absolute\" loss;",
               "leave it NULL or choose another `loss`"),
         call. = FALSE)
  }
  if (!(is_single_number(loss_const) && is.finite(loss_const) && loss_const > 0)) {
    stop(sprintf("`loss_const` must be a positive, finite number for the \"%s\" loss, not %s",
                 loss, describe(loss_const)), call. = FALSE)
  }
  as.double(loss_const)
}

# Evaluates `expr`, a call of another user function on an argument that
# the caller knows as `to`, and lets its argument errors name `to` in place
# of `from`, so that they name what the user gave.
naming_argument <- function(expr, from, to) {
  withCallingHandlers(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (is.null(conditionCall(e)) && grepl(sprintf("`%s`", from), msg, fixed = TRUE)) {
      stop(gsub(sprintf("`%s`", from), sprintf("`%s`", to), msg, fixed = TRUE), call. = FALSE)
    }
  })
}

check_solver <- function(solver) {
  # "auto" or a completion model (models.R).
  solver_names <- c("auto", names(completion_models()))
  if (!(is.character(solver) && length(solver) == 1L && !is.na(solver) &&
        solver %in% solver_names)) {
    stop(sprintf("`solver` must be one of %s, not %s",
                 paste(quoted(solver_names), collapse = ", "), describe(solver)), call. = FALSE)
  }
  solver
}
