# Small slices of the bundled data keep every fit in the suite fast. A few
# extra answers are hidden so that every slice has cells to complete.
small_ratings <- function(rows = 60, cols = 1:10) {
  x <- as.matrix(bfi25[seq_len(rows), cols])
  x[c(3, 17), 2] <- NA
  x[c(5, 11, 20), length(cols)] <- NA
  x
}

quiet_control <- function(...) vorn_control(progress = FALSE, ...)
