# The designs of the multiple-imputation suite: each one makes a replication's
# data with a known truth, and analyses a completed data set. Adding a design
# is adding an entry to mi_designs(); the suite runs whatever is listed there.
#
# A design is a list with
#   name      unique, used in tables and in the results store;
#   id        a number fixed for good: replication r draws its data from seed
#             id * 1e7 + r, and method i imputes from id * 1e7 + i * 1e5 + r,
#             so a result never depends on which others run, or in what order;
#   describe  one line for the tables;
#   items     the columns the methods impute (the others are fully observed);
#   make()    one replication (the seed is set before the call):
#             list(data = the observed data frame every method gets,
#                  complete = the same data before deletion);
#   analyse(d)  the complete-data analyses of a completed data frame: one
#             row per estimand with columns estimand, est and var (estimate
#             and its variance on the pooling scale), df_com (complete-data
#             degrees of freedom) and scale (the pooling scale, mi_natural());
#   truth()   data.frame(estimand, truth) on the natural scale;
#   group     the summary table the design is averaged into (designs with
#             the same estimands);
#   full_reps replications per method in the full run (methods of
#             mi-methods.R, and "full": the complete data before deletion);
#   reference the method vorn_mi's bias and width are held to ("pmm" when
#             not set);
#   coverage90  TRUE to show the coverage of 90 % intervals too.
mi_designs <- function() {
  list(
    mi_sim_design(1L, "z", 12L, 500L),
    mi_sim_design(2L, "z", 12L, 2000L),
    mi_sim_design(3L, "z", 60L, 500L),
    mi_sim_design(4L, "z", 60L, 2000L),
    mi_sim_design(5L, "items", 12L, 500L),
    mi_sim_design(6L, "items", 12L, 2000L),
    mi_sim_design(7L, "items", 60L, 500L),
    mi_sim_design(8L, "items", 60L, 2000L),
    # Replications sized for about an hour on the shared 2 cores: mice pmm
    # takes some 20 s a replication on 50 items and over 4 minutes on 150.
    mi_questionnaire_design(9L, 5L, 5L, 1000L, "mar", c(0.40, 0.30),
                            c(full = 60, vorn_mi = 60, latent = 60, pmm = 60)),
    mi_questionnaire_design(10L, 5L, 10L, 1500L, "3form", 0.10,
                            c(full = 30, vorn_mi = 30, latent = 30, pmm = 30)),
    mi_questionnaire_design(11L, 6L, 25L, 2000L, "mar", c(0.30, 0.20),
                            c(full = 30, vorn_mi = 30, latent = 30, pmm = 3)),
    mi_bfi_design(12L, c(full = 30, vorn_mi = 30, latent = 30, pmm = 30)),
    # Columns of categories (mi-categories.R), against mice's pmm and polyreg.
    mi_category_sim_design(13L, c(full = 200, vorn_mi = 200, polyreg = 200)),
    mi_bfi_education_design(14L, c(full = 50, vorn_mi = 50, polyreg = 50))
  )
}

mi_design <- function(name) {
  designs <- mi_designs()
  names(designs) <- vapply(designs, `[[`, "", "name")
  if (!name %in% names(designs)) {
    stop(sprintf("unknown design '%s'; known: %s", name, paste(names(designs), collapse = ", ")),
         call. = FALSE)
  }
  designs[[name]]
}

# Back to the natural scale from a pooling scale.
mi_natural <- function(scale, value) {
  switch(scale,
         identity = value,
         fisher_z = tanh(value),
         log_one_minus = 1 - exp(value),
         stop(sprintf("unknown pooling scale '%s'", scale), call. = FALSE))
}

# --- Simulated questionnaires --------------------------------------------------------
#
# Generator (fixed parameters per number of items p, drawn once from a fixed
# seed, so that every replication samples the same population):
#   z, always observed, on 21 levels: (k - 10) / sqrt(5) with k ~
#   Binomial(20, 1/2) (mean 0, sd 1, like a standardised count such as years
#   of schooling); a continuous z (n distinct values) would make Quvera
#   model a continuous column, which is far slower.
#   Factors u ~ N(0, Phi), Phi with 1 on the diagonal and 0.3 off it;
#   factor 1 is eta1 = 0.5 z + sqrt(0.75) u1 (so z explains a quarter of
#   it), the others eta_k = u_k.
#   p = 12: 2 scales of 6 items; p = 60: 5 scales of 12 items. Item j loads
#   on its scale's factor with lambda_j ~ U(0.5, 0.8), unit latent variance;
#   within each scale, every third item (positions 3, 6, ...) is
#   reverse-keyed (negative loading, scored 6 - x in the scale sum).
#   Answers on 1..5: the latent answer is cut at item-specific thresholds:
#   cumulative shares 6/18/40/70 % for the positive items (most people
#   agree: a long left tail) and 30/60/82/94 % for the reverse-keyed ones,
#   each item's cuts shifted together by N(0, 0.3^2).
#
# Missing-data mechanisms (MAR; Bernoulli per cell, independent given the
# driver, intercepts calibrated on a large sample to the target rates):
#   "z":     every item is incomplete. Scale 1's items are missing with
#            probability plogis(a_j + 1.0 z) at a 30 % rate, the other
#            items with plogis(a_j + 0.7 z) at 20 %. z drives factor 1, so
#            people high on scale 1 are missing more often.
#   "items": within each scale the last third of the positions (5-6 of 6,
#            9-12 of 12) are always observed; the driver d is the
#            standardised keyed sum of those always-observed answers. Scale
#            1's other items are missing with plogis(a + 1.0 d) at 30 %,
#            the other scales' incomplete items with plogis(a + 0.7 d) at
#            20 %.
#
# Estimands (population values from 2,000,000 complete respondents of the
# same generator, computed once and cached in the results folder):
#   mean_item  the mean of item 1 (scale 1, positive, always incomplete),
#   mean_sum1  the mean of scale 1's keyed sum,
#   cor_sums   the correlation of scale 1's and scale 2's keyed sums,
#   slope_z    the least-squares slope of scale 1's sum on z,
#   alpha1     Cronbach's alpha of scale 1 (keyed items).
# Complete-data estimates and variances (the within-imputation variance U):
#   means: sample mean, s^2 / n, df n - 1;
#   cor_sums: Fisher's z = atanh(r), 1 / (n - 3), df n - 3;
#   slope_z: OLS slope, residual variance / sum((z - mean z)^2), df n - 2;
#   alpha1: pooled on log(1 - alpha), with the distribution-free
#     (ADF, delta-method) variance of alpha from its influence function,
#     var = mean(IF_i^2) / n, divided by (1 - alpha)^2; df n - 1.

# A design on the simulated questionnaire with p items, n respondents and
# the given mechanism. Its population and missingness constants are worked
# out on first use and kept (they draw from their own seeds and leave the
# caller's random numbers as they were).
mi_sim_design <- function(id, mechanism, p, n) {
  cache <- new.env()
  setup <- function() {
    if (is.null(cache$pop)) {
      cache$pop <- mi_population(p)
      cache$miss <- mi_missingness(cache$pop, mechanism)
    }
    cache
  }
  items <- sprintf("I%02d", seq_len(p))
  # mice pmm and Amelia take 40 to 50 s a replication on 60 items, polr a
  # minute on 12 items and 500 respondents (and far longer on more).
  full_reps <- if (p == 12L) {
    c(full = 500, vorn_mi = 500, latent = 500, pmm = 500, amelia = 500, copied = 500,
      polr = if (n == 500L) 60 else 0)
  } else {
    c(full = 500, vorn_mi = 500, latent = 500, pmm = if (n == 500L) 200 else 100, amelia = 30,
      copied = 30)
  }
  list(
    id = id,
    name = sprintf("%s-p%d-n%d", mechanism, p, n),
    describe = sprintf("%s-driven MAR, %d items, %d respondents", mechanism, p, n),
    group = sprintf("%d simulated items in %s scales", p, if (p == 12L) "two" else "five"),
    full_reps = full_reps,
    items = items,
    make = function() {
      s <- setup()
      rd <- mi_replicate(s$pop, s$miss, n)
      complete <- as.data.frame(rd$x)
      complete$z <- rd$z
      list(data = rd$data, complete = complete)
    },
    analyse = function(d) mi_analyse(as.matrix(d[, items]), d$z, setup()$pop),
    truth = function() mi_truth(p)
  )
}

mi_generator_version <- 2L

# The generator's fixed parameters for p items.
mi_population <- function(p) {
  stopifnot(p %in% c(12L, 60L))
  scales <- if (p == 12L) 2L else 5L
  per <- p %/% scales
  local_seed(7000L + p)
  scale <- rep(seq_len(scales), each = per)
  position <- rep(seq_len(per), scales)
  reversed <- position %% 3L == 0L
  loading <- runif(p, 0.5, 0.8)
  shift <- rnorm(p, sd = 0.3)
  cuts <- t(vapply(seq_len(p), function(j) {
    share <- if (reversed[j]) c(0.30, 0.60, 0.82, 0.94) else c(0.06, 0.18, 0.40, 0.70)
    qnorm(share) + shift[j]
  }, numeric(4)))
  phi <- matrix(0.3, scales, scales)
  diag(phi) <- 1
  list(p = p, scales = scales, per = per, scale = scale, position = position,
       reversed = reversed, loading = loading, cuts = cuts, chol_phi = chol(phi),
       always_observed = position > per - per %/% 3L,
       names = sprintf("I%02d", seq_len(p)))
}

# n complete respondents: list(x = n x p answers on 1..5 (double), z).
mi_sample <- function(pop, n) {
  z <- (stats::rbinom(n, 20L, 0.5) - 10) / sqrt(5)
  u <- matrix(rnorm(n * pop$scales), n, pop$scales) %*% pop$chol_phi
  eta <- u
  eta[, 1] <- 0.5 * z + sqrt(0.75) * u[, 1]
  sign <- ifelse(pop$reversed, -1, 1)
  x <- matrix(0, n, pop$p, dimnames = list(NULL, pop$names))
  noise <- matrix(rnorm(n * pop$p), n, pop$p)
  for (j in seq_len(pop$p)) {
    l <- pop$loading[j]
    latent <- sign[j] * l * eta[, pop$scale[j]] + sqrt(1 - l^2) * noise[, j]
    x[, j] <- findInterval(latent, pop$cuts[j, ]) + 1
  }
  list(x = x, z = z)
}

# Answers scored in the keyed direction (reverse-keyed items as 6 - x).
mi_keyed <- function(x, pop) {
  x[, pop$reversed] <- 6 - x[, pop$reversed]
  x
}

# The items-design driver before standardisation: the keyed sum of the
# always-observed answers.
mi_driver_raw <- function(x, pop) {
  rowSums(mi_keyed(x, pop)[, pop$always_observed, drop = FALSE])
}

# Missingness constants of a design: per item the slope on the driver and
# the intercept that gives the target rate, calibrated on 200,000 complete
# respondents (fixed seed); for "items", the driver's mean and sd there too.
mi_missingness <- function(pop, mechanism) {
  local_seed(8000L + pop$p)
  big <- mi_sample(pop, 200000L)
  rate <- ifelse(pop$scale == 1L, 0.30, 0.20)
  slope <- ifelse(pop$scale == 1L, 1.0, 0.7)
  if (mechanism == "z") {
    incomplete <- rep(TRUE, pop$p)
    driver <- big$z
    centre <- 0
    spread <- 1
  } else {
    incomplete <- !pop$always_observed
    raw <- mi_driver_raw(big$x, pop)
    centre <- mean(raw)
    spread <- stats::sd(raw)
    driver <- (raw - centre) / spread
  }
  intercept <- vapply(seq_len(pop$p), function(j) {
    if (!incomplete[j]) return(-Inf)
    stats::uniroot(function(a) mean(plogis(a + slope[j] * driver)) - rate[j],
                   c(-10, 10), tol = 1e-8)$root
  }, numeric(1))
  list(mechanism = mechanism, incomplete = incomplete, slope = slope,
       intercept = intercept, centre = centre, spread = spread)
}

# One replication's data: the complete answers, z, and the observed data
# frame (items with NA, then z) that every method gets.
mi_replicate <- function(pop, miss, n) {
  s <- mi_sample(pop, n)
  driver <- if (miss$mechanism == "z") {
    s$z
  } else {
    (mi_driver_raw(s$x, pop) - miss$centre) / miss$spread
  }
  prob <- plogis(outer(driver, miss$slope) + matrix(miss$intercept, n, pop$p, byrow = TRUE))
  missing <- matrix(runif(n * pop$p), n, pop$p) < prob
  obs <- s$x
  obs[missing] <- NA
  data <- as.data.frame(obs)
  data$z <- s$z
  list(x = s$x, z = s$z, data = data)
}

# --- Analyses ----------------------------------------------------------------------

mi_estimands <- c("mean_item", "mean_sum1", "cor_sums", "slope_z", "alpha1")

# The complete-data analyses of one data set (items without NA, z):
# estimate and variance on the pooling scale, the complete-data df and the
# pooling scale's name (see mi_natural()).
mi_analyse <- function(x, z, pop) {
  n <- nrow(x)
  k <- mi_keyed(x, pop)
  s1_items <- k[, pop$scale == 1L, drop = FALSE]
  s1 <- rowSums(s1_items)
  s2 <- rowSums(k[, pop$scale == 2L, drop = FALSE])
  item <- x[, 1]
  r <- stats::cor(s1, s2)
  zc <- z - mean(z)
  szz <- sum(zc^2)
  b <- sum(zc * s1) / szz
  res <- s1 - mean(s1) - b * zc
  a <- cronbach_adf(s1_items)
  data.frame(
    estimand = mi_estimands,
    est = c(mean(item), mean(s1), atanh(r), b, log(1 - a$alpha)),
    var = c(stats::var(item) / n, stats::var(s1) / n, 1 / (n - 3),
            sum(res^2) / (n - 2) / szz, a$var / (1 - a$alpha)^2),
    df_com = c(n - 1, n - 1, n - 3, n - 2, n - 1),
    scale = c("identity", "identity", "fisher_z", "identity", "log_one_minus"),
    stringsAsFactors = FALSE)
}

# Cronbach's alpha of the columns of `y` and its distribution-free variance:
# alpha = k / (k - 1) (1 - tr S / 1'S1); each respondent's influence on S is
# d d' - S with d the centred answers, so the influence on alpha is
# k / (k - 1) (-(d'd - tr S) / U + tr S ((1'd)^2 - U) / U^2), U = 1'S1.
cronbach_adf <- function(y) {
  n <- nrow(y)
  k <- ncol(y)
  d <- sweep(y, 2, colMeans(y))
  s <- crossprod(d) / n
  tr <- sum(diag(s))
  u <- sum(s)
  alpha <- k / (k - 1) * (1 - tr / u)
  inf <- k / (k - 1) * (-(rowSums(d^2) - tr) / u + tr * (rowSums(d)^2 - u) / u^2)
  list(alpha = alpha, var = sum(inf^2) / n^2)
}

# --- Truth -------------------------------------------------------------------------

# Population values: moments of (z, keyed items) accumulated over `total`
# complete respondents in blocks, the estimands computed from them.
mi_truth_compute <- function(pop, total = 2e6, block = 1e5, seed = 9000L + pop$p) {
  set.seed(seed)
  moments <- population_moments(function(size) {
    s <- mi_sample(pop, size)
    cbind(s$z, mi_keyed(s$x, pop))
  }, total, block)
  mu <- moments$mu
  sigma <- moments$sigma
  done <- moments$n
  in1 <- c(FALSE, pop$scale == 1L)
  in2 <- c(FALSE, pop$scale == 2L)
  w1 <- as.numeric(in1)
  w2 <- as.numeric(in2)
  v1 <- drop(w1 %*% sigma %*% w1)
  v2 <- drop(w2 %*% sigma %*% w2)
  k1 <- sum(in1)
  # Item 1 is positive-keyed, so its keyed mean is its mean.
  stopifnot(!pop$reversed[1])
  data.frame(p = pop$p, estimand = mi_estimands,
             truth = c(mu[2], sum(mu[in1]), drop(w1 %*% sigma %*% w2) / sqrt(v1 * v2),
                       drop(sigma[1, ] %*% w1) / sigma[1, 1],
                       k1 / (k1 - 1) * (1 - sum(diag(sigma)[in1]) / v1)),
             respondents = done, generator = mi_generator_version,
             stringsAsFactors = FALSE)
}


# The population values for p items, cached in `bench_results_dir()` (the
# runner's ignored folder) by generator version; computed on first use.
mi_truth <- function(p, file = file.path(bench_results_dir(), "mi-truth.csv")) {
  cached_truth(file, p, mi_generator_version, mi_estimands,
               function() mi_truth_compute(mi_population(p)))
}

# Rows of `file` for population `p` and `generator` when they hold every
# estimand, else those `compute()` gives, written there first.
cached_truth <- function(file, p, generator, estimands, compute) {
  old <- if (file.exists(file)) utils::read.csv(file, stringsAsFactors = FALSE) else NULL
  if (!is.null(old)) {
    t <- old[old$p == p & old$generator == generator, ]
    if (setequal(t$estimand, estimands) && nrow(t) == length(estimands)) {
      return(t[match(estimands, t$estimand), c("estimand", "truth")])
    }
    old <- old[!(old$p == p & old$generator == generator), ]
  }
  t <- compute()
  dir.create(dirname(file), recursive = TRUE, showWarnings = FALSE)
  utils::write.csv(rbind(old, t), file, row.names = FALSE)
  t[, c("estimand", "truth")]
}

# Means and covariance matrix of the columns that `draw(size)` gives, over
# `total` rows drawn `block` at a time; `n` the rows drawn.
population_moments <- function(draw, total, block) {
  sums <- 0
  cross <- 0
  done <- 0
  while (done < total) {
    v <- draw(block)
    sums <- sums + colSums(v)
    cross <- cross + crossprod(v)
    done <- done + block
  }
  mu <- sums / done
  list(mu = mu, sigma = cross / done - tcrossprod(mu), n = done)
}

# Sets the random numbers to `seed` for the rest of the calling function,
# and gives the caller back its stream when that function returns.
local_seed <- function(seed, frame = parent.frame()) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  restore <- function() {
    if (is.null(old)) rm(".Random.seed", envir = globalenv())
    else assign(".Random.seed", old, envir = globalenv())
  }
  do.call(on.exit, list(as.call(list(restore)), add = TRUE), envir = frame)
  set.seed(seed)
}
