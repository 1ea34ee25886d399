# A small valid call of the native routine, and the routine called with a named
# argument list, so that tests can change one argument by name.

vorn_cpp_arg_names <- c("x", "idx_NA", "idx_observed", "values", "lambda", "d_max",
                        "rank_max", "ignored_string", "svd_tol", "loss", "loss_const",
                        "delta", "mu", "conv_tol", "max_iter", "L", "Theta")

vorn_cpp_result_names <- c("lambda", "d_max", "L", "Z", "Theta", "objective",
                           "converged", "nb_iter")

# A 5 x 4 rating matrix on the scale 1..5 with four missing cells; n and p
# make bigger fixtures for tests that need memory to show.
vorn_cpp_args <- function(n = 5L, p = 4L, seed = 1L) {
  old <- get0(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  x <- matrix(sample(1:5, n * p, replace = TRUE), n, p)
  x[sample(n * p, max(1L, (n * p) %/% 5L))] <- NA
  storage.mode(x) <- "double"
  L <- x
  L[is.na(L)] <- 3
  list(x = x,
       idx_NA = which(is.na(x), arr.ind = TRUE) - 1L,
       idx_observed = which(!is.na(x), arr.ind = TRUE) - 1L,
       values = matrix(as.double(1:5), 5L, p),
       lambda = 0.5, d_max = 10, rank_max = 3, ignored_string = "",
       svd_tol = 1e-6, loss = "pseudo_huber", loss_const = 1, delta = 1.1, mu = 1,
       conv_tol = 1e-6, max_iter = 5L, L = L, Theta = matrix(0, n, p))
}

# Arguments are taken by position, so a NULL element stays an argument.
call_vorn_cpp <- function(args) {
  a <- unname(args[vorn_cpp_arg_names])
  .Call(Quvera:::`_Quvera_vorn_cpp`, a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], a[[6]],
        a[[7]], a[[8]], a[[9]], a[[10]], a[[11]], a[[12]], a[[13]], a[[14]], a[[15]],
        a[[16]], a[[17]])
}
