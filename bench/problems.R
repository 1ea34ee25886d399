# Problems and fit calls shared by the benchmark scripts.

# A rank-3 signal plus noise on a 1..5 rating scale, with 30 % of the cells
# missing at random. Everything is drawn from the given seed.
make_problem <- function(n, p, seed = 20240501) {
  set.seed(seed)
  signal <- tcrossprod(matrix(rnorm(n * 3), n, 3), matrix(rnorm(p * 3), p, 3))
  x <- round(3 + signal / sd(signal) + rnorm(n * p, sd = 0.5))
  x <- pmin(pmax(x, 1), 5)
  dim(x) <- c(n, p)
  x[sample(n * p, round(0.3 * n * p))] <- NA
  as_problem(x, sprintf("%d x %d", n, p))
}

# The first data set shipped with the package that is a rating-item matrix
# (numeric columns with at most 10 distinct values, some of them missing);
# NULL when the installed package ships none.
bundled_problem <- function() {
  items <- data(package = "Quvera")$results[, "Item"]
  for (item in items) {
    env <- new.env()
    data(list = item, package = "Quvera", envir = env)
    d <- get(item, envir = env)
    if (!is.data.frame(d) && !is.matrix(d)) next
    d <- as.data.frame(d)
    is_item <- vapply(d, function(col) {
      is.numeric(col) && length(unique(col[!is.na(col)])) <= 10
    }, logical(1))
    if (sum(is_item) < 2) next
    x <- as.matrix(d[is_item])
    storage.mode(x) <- "double"
    x <- x[rowSums(!is.na(x)) > 0, , drop = FALSE]
    if (!anyNA(x)) next
    return(as_problem(x, sprintf("%s %d x %d", item, nrow(x), ncol(x))))
  }
  NULL
}

# Arguments of the native routine for a matrix x with NA in its missing cells:
# candidates are the observed values (the same set for every column), the
# starting L fills each missing cell with its column's median, and d_max is
# the largest singular value of that starting matrix.
as_problem <- function(x, label) {
  candidates <- sort(unique(x[!is.na(x)]))
  L <- x
  medians <- apply(x, 2, median, na.rm = TRUE)
  missing <- is.na(x)
  L[missing] <- medians[col(x)[missing]]
  L[missing] <- candidates[findInterval(L[missing], candidates, all.inside = FALSE)]
  list(label = label, n = nrow(x), p = ncol(x), x = x, L = L,
       Theta = matrix(0, nrow(x), ncol(x)),
       idx_NA = which(missing, arr.ind = TRUE) - 1,
       idx_observed = which(!missing, arr.ind = TRUE) - 1,
       values = matrix(candidates, length(candidates), ncol(x)),
       d_max = La.svd(L, 0, 0)$d[1])
}

# Solver settings: the package's control defaults when its R interface
# provides them, else the values below.
default_settings <- function() {
  s <- list(rank_max = 1e9, svd_tol = 1e-6, mu = 1e-2, delta = 1.1,
            conv_tol = 1e-5, max_iter = 1000, lambda_min_ratio = 0.01,
            loss_const = 1)
  ns <- asNamespace("Quvera")
  if (exists("vorn_control", envir = ns, inherits = FALSE)) {
    control <- get("vorn_control", envir = ns)()
    for (name in intersect(names(s), names(control))) {
      if (is.numeric(control[[name]]) && length(control[[name]]) == 1) {
        s[[name]] <- control[[name]]
      }
    }
  }
  s
}

# The internal routine that takes the decomposition method ("auto", "exact",
# "truncated") as an 18th argument; without it (older builds) every fit uses
# the registered 17-argument routine.
has_method_routine <- function() {
  exists("_Quvera_vorn_cpp_method", envir = asNamespace("Quvera"), inherits = FALSE)
}

fit <- function(prob, lambda, settings, loss, rank_max = settings$rank_max,
                max_iter = settings$max_iter, conv_tol = settings$conv_tol,
                method = "auto", svd_tol = settings$svd_tol) {
  args <- list(prob$x, prob$idx_NA, prob$idx_observed, prob$values, lambda,
               prob$d_max, rank_max, "", svd_tol, loss, settings$loss_const,
               settings$delta, settings$mu, conv_tol, max_iter, prob$L, prob$Theta)
  ns <- asNamespace("Quvera")
  if (has_method_routine()) {
    do.call(.Call, c(list(get("_Quvera_vorn_cpp_method", envir = ns)), args, list(method)))
  } else {
    do.call(.Call, c(list(get("_Quvera_vorn_cpp", envir = ns)), args))
  }
}

path_lambda <- function(settings, k = 10) {
  exp(seq(0, log(settings$lambda_min_ratio), length.out = k))
}
