# Progress through progressr, with the handlers the user set: a call of
# vorn() or vorn_cv() makes one progressor for all its paths, whose steps
# are the penalty values they fit. Paths that stop early, and jobs in other
# processes, whose steps do not come back, leave steps undone: the call
# reports them done as it ends, so the bar always reaches its end.
progress_state <- new.env(parent = emptyenv())

# Evaluates `expr` with a progressor of `steps` steps made in the caller's
# frame, which outlives every step (a progressor whose frame has gone stops
# listening). Without progressr loaded, or inside another such call, it
# only evaluates `expr`.
with_progress_steps <- function(steps, expr, envir = parent.frame()) {
  if (!isNamespaceLoaded("progressr") || !is.null(progress_state$step)) return(expr)
  progress_state$step <- progressr::progressor(steps = steps, envir = envir)
  progress_state$pid <- Sys.getpid()
  progress_state$done <- 0
  on.exit({
    left <- steps - progress_state$done
    if (left > 0) progress_state$step(amount = left)
    progress_state$step <- NULL
  })
  expr
}

# One step of the call's progressor, in its own process only: a forked job
# would signal it where nothing listens.
progress_step <- function() {
  if (is.null(progress_state$step) || !identical(progress_state$pid, Sys.getpid())) {
    return(invisible())
  }
  progress_state$done <- progress_state$done + 1
  progress_state$step()
}
