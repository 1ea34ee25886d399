# Small slices of the bundled data keep every fit in the suite fast. A few
# extra answers are hidden so that every slice has cells to complete.
small_ratings <- function(rows = 60, cols = 1:10) {
  x <- as.matrix(bfi25[seq_len(rows), cols])
  x[c(3, 17), 2] <- NA
  x[c(5, 11, 20), length(cols)] <- NA
  x
}

quiet_control <- function(...) vorn_control(progress = FALSE, ...)

# Ordinal answers from two correlated latent factors, cut at uneven
# thresholds, with a share of the answers missing at random.
latent_fixture <- function(n = 400, p = 12, missing = 0.15, seed = 4) {
  set.seed(seed)
  f <- matrix(rnorm(n * 2), n, 2)
  B <- cbind(rep(c(0.8, 0), each = p / 2), rep(c(0.2, 0.75), each = p / 2))
  z <- f %*% t(B) + matrix(rnorm(n * p, sd = 0.55), n, p)
  x <- matrix(findInterval(z, c(-1.3, -0.4, 0.3, 1.1)) + 1, n, p,
              dimnames = list(NULL, paste0("q", seq_len(p))))
  truth <- x
  x[sample(length(x), round(missing * length(x)))] <- NA
  list(x = x, truth = truth)
}
