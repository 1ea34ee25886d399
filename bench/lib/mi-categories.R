# Designs of the imputation suite with a column of unordered categories
# imputed beside the items: a simulated questionnaire and psych's bfi with
# its education. Each checks the pooled shares of the categories and a
# regression on them, at 95 and 90 % (`coverage90`), against mice with its
# default methods (pmm for the items, polyreg for the categories:
# `reference`). See mi-designs.R for what a design holds.

# --- Simulated: four groups that shift two traits ------------------------------------
#
# n = 1000 respondents. A group g in four categories, with shares 40, 30,
# 20 and 10 %, shifts the means of two correlated traits (0.3) by
# (0, 0.5, -0.4, 0.8) and (0, -0.3, 0.4, 0) standard deviations; `female`
# (half) raises the first by 0.3. Twelve items on 1..5, six per trait,
# loadings 0.5 to 0.8, cut at the normal quantiles of 10/30/60/85 %.
# Missing at random: items 1-5 and 7-11 miss at a 20 % rate, more for
# women (plogis(a + 0.8 female)); items 6 and 12 and female are always
# observed; the group misses at a 25 % rate, more for high answers to item
# 6 (plogis(a + 1.0 item6_z)), which tell of the first trait and so of the
# group: the complete cases misstate the shares.
# Estimands: the shares of groups b, c and d, and the OLS coefficients of
# groups b, c and d in sum of items 1-6 ~ group + female. Truth: the
# shares as set, the coefficients from 400,000 complete respondents.

cat_sim_groups <- c("a", "b", "c", "d")
cat_sim_items <- sprintf("I%02d", 1:12)

cat_sim_population <- function() {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  set.seed(20270102)
  list(loadings = stats::runif(12, 0.5, 0.8),
       cuts = stats::qnorm(c(0.10, 0.30, 0.60, 0.85)))
}

cat_sim_complete <- function(pop, n) {
  g <- sample.int(4L, n, replace = TRUE, prob = c(0.4, 0.3, 0.2, 0.1))
  female <- stats::rbinom(n, 1, 0.5)
  u1 <- stats::rnorm(n)
  u2 <- 0.3 * u1 + sqrt(1 - 0.09) * stats::rnorm(n)
  eta <- cbind(c(0, 0.5, -0.4, 0.8)[g] + 0.3 * female + u1, c(0, -0.3, 0.4, 0)[g] + u2)
  items <- vapply(1:12, function(j) {
    latent <- pop$loadings[j] * eta[, if (j <= 6L) 1L else 2L] +
      sqrt(1 - pop$loadings[j]^2) * stats::rnorm(n)
    as.numeric(findInterval(latent, pop$cuts) + 1L)
  }, numeric(n))
  colnames(items) <- cat_sim_items
  data.frame(items, female = as.numeric(female), group = factor(cat_sim_groups[g], cat_sim_groups))
}

cat_sim_remove <- function(complete) {
  n <- nrow(complete)
  d <- complete
  at_rate <- function(drive, rate) {
    a <- stats::uniroot(function(a) mean(stats::plogis(a + drive)) - rate, c(-10, 10))$root
    stats::runif(length(drive)) < stats::plogis(a + drive)
  }
  for (j in setdiff(cat_sim_items, c("I06", "I12"))) {
    d[[j]][at_rate(0.8 * d$female, 0.20)] <- NA
  }
  d$group[at_rate(as.numeric(scale(d$I06)), 0.25)] <- NA
  d
}

cat_sim_analyse <- function(d) {
  rbind(share_rows(d$group, c("b", "c", "d"), "share_"),
        ols_rows(paste0("b_", c("b", "c", "d")), score ~ group + female,
                 data.frame(score = rowSums(d[, cat_sim_items[1:6]]), group = d$group,
                            female = d$female), paste0("group", c("b", "c", "d"))))
}

# The share of each category in `levels` of the factor `v`: p, p (1 - p) / n.
share_rows <- function(v, levels, prefix) {
  n <- length(v)
  p <- vapply(levels, function(l) mean(v == l), numeric(1))
  analysis_row(paste0(prefix, levels), p, p * (1 - p) / n, n - 1, "identity")
}

mi_category_sim_design <- function(id, full_reps) {
  cache <- new.env()
  pop <- function() {
    if (is.null(cache$pop)) cache$pop <- cat_sim_population()
    cache$pop
  }
  list(
    id = id,
    name = "categories-sim-n1000",
    describe = paste("12 items in two scales and a group of four categories that shifts both",
                     "traits, 1000 respondents; 20 % of the answers and 25 % of the groups",
                     "missing at random"),
    group = "categories-sim-n1000: a group of four categories beside 12 items, 1000 respondents",
    coverage90 = TRUE,
    reference = "polyreg",
    full_reps = full_reps,
    items = cat_sim_items,
    make = function() {
      complete <- cat_sim_complete(pop(), 1000L)
      list(data = cat_sim_remove(complete), complete = complete)
    },
    analyse = cat_sim_analyse,
    truth = function() {
      if (is.null(cache$truth)) {
        old <- if (exists(".Random.seed", envir = globalenv())) {
          get(".Random.seed", envir = globalenv())
        }
        set.seed(id)
        big <- cat_sim_complete(pop(), 400000L)
        if (!is.null(old)) assign(".Random.seed", old, envir = globalenv())
        a <- cat_sim_analyse(big)
        a$est[a$estimand %in% paste0("share_", c("b", "c", "d"))] <- c(0.3, 0.2, 0.1)
        cache$truth <- data.frame(estimand = a$estimand, truth = a$est, stringsAsFactors = FALSE)
      }
      cache$truth
    }
  )
}

# --- psych's bfi with its education ------------------------------------------------
#
# The 2,236 complete respondents of bfi (see mi-questionnaires.R) with
# education as an unordered factor of its five labels, the same complete
# data in every replication. Item answers are removed as in bfi-amputed;
# education at an 18 % rate, more for the young and for men
# (plogis(a - 1.0 age_z + 0.5 male)): young respondents are mostly still
# in college, so the complete cases overstate the degrees. The truth is
# the complete data's analysis (see mi_bfi_design()).
# Estimands: the shares of "some high school", "some college" and
# "graduate degree"; the OLS coefficients of the four upper levels in the
# A mean score ~ education + female.

bfi_education_levels <- c("some high school", "high school", "some college", "college",
                          "graduate degree")

bfi_education_complete <- function() {
  d <- bfi_complete()
  d$education <- factor(bfi_education_levels[d$education], bfi_education_levels)
  d
}

bfi_education_remove <- function(complete) {
  d <- bfi_amputate(complete)$data
  age_z <- (complete$age - mean(complete$age)) / stats::sd(complete$age)
  drive <- -age_z + 0.5 * (1 - complete$female)
  a <- stats::uniroot(function(a) mean(stats::plogis(a + drive)) - 0.18, c(-10, 10))$root
  d$education[stats::runif(nrow(d)) < stats::plogis(a + drive)] <- NA
  # The age drove the removal; the imputations see it as a covariate.
  list(data = d, complete = complete)
}

bfi_education_analyse <- function(d) {
  scales <- list(A = paste0("A", 1:5))
  score <- keyed_scores(d, scales, bfi_reversed, 6)[, 1]
  upper <- bfi_education_levels[-1]
  rbind(share_rows(d$education, bfi_education_levels[c(1, 3, 5)], "share_"),
        ols_rows(paste0("b_", upper), a ~ education + female,
                 data.frame(a = score, education = d$education, female = d$female),
                 paste0("education", upper)))
}

mi_bfi_education_design <- function(id, full_reps) {
  cache <- new.env()
  complete <- function() {
    if (is.null(cache$data)) cache$data <- bfi_education_complete()
    cache$data
  }
  list(
    id = id,
    name = "bfi-education",
    describe = sprintf(paste("psych's bfi, its 2,236 complete respondents, %.1f %% of the item",
                             "answers and 18 %% of the education removed at random given age",
                             "and sex"), 100 * bfi_rate),
    group = "bfi-education: psych's bfi with education as unordered categories, 2,236 respondents",
    fixed = TRUE,
    coverage90 = TRUE,
    reference = "polyreg",
    full_reps = full_reps,
    items = bfi_items,
    make = function() bfi_education_remove(complete()),
    analyse = bfi_education_analyse,
    truth = function() {
      a <- bfi_education_analyse(complete())
      data.frame(estimand = a$estimand, truth = a$est, stringsAsFactors = FALSE)
    }
  )
}
