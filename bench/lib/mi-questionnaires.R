# Imputation designs that look like real questionnaires: simulated ones of
# five or six scales with covariates, and answers removed from psych's bfi.
# Their entries in mi_designs() come from mi_questionnaire_design() and
# mi_bfi_design(); see mi-designs.R for what an entry holds.
#
# --- Simulated questionnaires with covariates ------------------------------------------
#
# Generator (parameters fixed per number of items p, drawn once from seed
# 7100 + p, so that every replication samples the same population):
#   Covariates, always observed: female ~ Bernoulli(0.55); age in whole
#   years, 18 + round(62 Beta(1.6, 2.8)) (18 to 80, mean about 40, long
#   right tail); education on 1..5, cut from 0.3 age_z + N(0, 0.91) at the
#   shares 12/35/65/85 %. Standardised as female_z = (female - 0.55) / 0.5,
#   age_z = (age - 40) / 13, educ_z = (education - 3) / 1.2.
#   Factors: eta = covariate effects (below) + u, u ~ N(0, Phi), Phi with
#   0.2 off the diagonal except 0.45 between factors 1 and 2 and -0.15
#   between factors 1 and 3. Effects of (female_z, age_z, educ_z): factor 1
#   (0.2, 0.25, 0), factor 2 (-0.1, -0.2, 0.1), factor 3 (0, 0.3, 0.15),
#   factor 4 (0.1, 0, 0), factor 5 (0, -0.1, 0.2), factor 6 (0.1, 0.1, 0.1).
#   Items on 1..6: item j loads on its scale's factor with a loading from
#   U(0.4, 0.7), negative for every third position in a scale (those items
#   are reverse-keyed, scored 7 - x); a fifth of the items also load
#   U(0.15, 0.3), of either sign, on another factor. Unique noise brings
#   each latent answer's variance to 1 (at least 0.15 of it unique).
#   The latent answer is cut at skewed thresholds: cumulative shares
#   4/12/27/50/77 % for positive items (most people agree), 23/50/73/88/96 %
#   for reverse-keyed ones, shifted per item by N(0, 0.3^2) and, for a fifth
#   of the items, by 0.7 more toward the crowded end (strongly skewed items).
#
# Missing-data mechanisms (MAR; Bernoulli per cell, independent given the
# driver, intercepts calibrated on 200,000 complete respondents):
#   The first item of every scale (the anchors) and the covariates are
#   always observed. The driver is d = standardised (age_z - female_z +
#   the standardised keyed sum of the anchors), so older people, men and
#   people high on the anchors skip more.
#   "mar":   every other item is missing with probability plogis(a_j + s d),
#            s = 1.0 on scales 1 and 2 (rate `rates[1]`), 0.7 on the others
#            (rate `rates[2]`).
#   "3form": planned missingness: apart from the anchors (the common block
#            every form asks) the items are dealt in turn to blocks A, B,
#            C; each respondent gets one of three forms at random, which
#            leaves out one block. Of the items asked, the non-anchors are
#            then missing with plogis(a + 1.0 d) at rate `rates[1]`.
#
# Estimands (population values from 2,000,000 complete respondents of the
# same generator, cached in the results folder), on keyed items:
#   alpha1, alpha2  Cronbach's alpha of scales 1 and 2 (pooled on
#                   log(1 - alpha), distribution-free variance, df n - 1);
#   cor12           correlation of the mean scores of scales 1 and 2
#                   (Fisher's z, 1 / (n - 3), df n - 3);
#   b_female, b_age OLS of scale 1's mean score on female, age in decades
#                   and education: the coefficients of female and age, with
#                   their usual variances, df n - 4;
#   cfa12           factor correlation of a two-factor CFA of scales 1 and 2
#                   (lavaan::cfa, ML, std.lv = TRUE; the cross-loadings make
#                   it a misspecified model, whose population value is its
#                   fit to the population covariance matrix): Fisher's z,
#                   SE^2 / (1 - r^2)^2, df n - 3.

# A design of `scales` scales of `per` items, n respondents, the mechanism
# "mar" or "3form" with its rates, and its planned replications.
mi_questionnaire_design <- function(id, scales, per, n, mechanism, rates, full_reps) {
  p <- scales * per
  cache <- new.env()
  setup <- function() {
    if (is.null(cache$pop)) {
      cache$pop <- qn_population(scales, per)
      cache$miss <- qn_missingness(cache$pop, mechanism, rates)
    }
    cache
  }
  name <- sprintf("q%d-%s-n%d", p, mechanism, n)
  list(
    id = id,
    name = name,
    describe = sprintf("%d items in %d scales, %s, female, age and education, %d respondents",
                       p, scales,
                       if (mechanism == "3form") "three-form planned missingness and MAR"
                       else "MAR on covariates and anchor items", n),
    group = sprintf("%s: %d items in %d scales, %d respondents", name, p, scales, n),
    full_reps = full_reps,
    items = qn_item_names(p),
    make = function() {
      s <- setup()
      qn_replicate(s$pop, s$miss, n)
    },
    analyse = function(d) qn_analyse(d, setup()$pop),
    truth = function() qn_truth(setup()$pop)
  )
}

qn_generator_version <- 1L
qn_covariates <- c("female", "age", "education")
qn_estimands <- c("alpha1", "alpha2", "cor12", "b_female", "b_age", "cfa12")

qn_item_names <- function(p) sprintf("Q%03d", seq_len(p))

# The generator's fixed parameters for `scales` scales of `per` items.
qn_population <- function(scales, per) {
  p <- scales * per
  stopifnot(scales >= 2L, scales <= 6L, per >= 3L)
  local_seed(7100L + p)
  scale <- rep(seq_len(scales), each = per)
  position <- rep(seq_len(per), scales)
  reversed <- position %% 3L == 0L
  loadings <- matrix(0, p, scales)
  loadings[cbind(seq_len(p), scale)] <- stats::runif(p, 0.4, 0.7) * ifelse(reversed, -1, 1)
  cross <- which(stats::runif(p) < 0.2)
  other <- (scale[cross] + sample.int(scales - 1L, length(cross), replace = TRUE) - 1L) %%
    scales + 1L
  loadings[cbind(cross, other)] <- stats::runif(length(cross), 0.15, 0.3) *
    sample(c(-1, 1), length(cross), replace = TRUE)
  shift <- stats::rnorm(p, sd = 0.3) +
    ifelse(stats::runif(p) < 0.2, 0.7, 0) * ifelse(reversed, 1, -1)
  cuts <- t(vapply(seq_len(p), function(j) {
    share <- if (reversed[j]) c(0.23, 0.50, 0.73, 0.88, 0.96) else c(0.04, 0.12, 0.27, 0.50, 0.77)
    stats::qnorm(share) + shift[j]
  }, numeric(5)))
  phi <- matrix(0.2, scales, scales)
  phi[1, 2] <- phi[2, 1] <- 0.45
  phi[1, 3] <- phi[3, 1] <- -0.15
  diag(phi) <- 1
  effects <- rbind(c(0.2, 0.25, 0), c(-0.1, -0.2, 0.1), c(0, 0.3, 0.15), c(0.1, 0, 0),
                   c(0, -0.1, 0.2), c(0.1, 0.1, 0.1))[seq_len(scales), , drop = FALSE]
  pop <- list(p = p, scales = scales, per = per, scale = scale, position = position,
              reversed = reversed, loadings = loadings, cuts = cuts, chol_phi = chol(phi),
              effects = effects, anchor = position == 1L, names = qn_item_names(p))
  # The common parts' variances, from a large sample of the factors, fix
  # the unique variances.
  eta <- qn_factors(pop, qn_covariate_sample(100000L))
  common <- colMeans((eta %*% t(loadings))^2) - colMeans(eta %*% t(loadings))^2
  pop$unique_sd <- sqrt(pmax(1 - common, 0.15))
  pop
}

qn_covariate_sample <- function(n) {
  female <- stats::rbinom(n, 1L, 0.55)
  age <- 18 + round(62 * stats::rbeta(n, 1.6, 2.8))
  latent <- 0.3 * (age - 40) / 13 + stats::rnorm(n, sd = sqrt(0.91))
  education <- findInterval(latent, stats::qnorm(c(0.12, 0.35, 0.65, 0.85))) + 1
  data.frame(female = female, age = age, education = education)
}

qn_factors <- function(pop, cov) {
  z <- cbind((cov$female - 0.55) / 0.5, (cov$age - 40) / 13, (cov$education - 3) / 1.2)
  n <- nrow(z)
  z %*% t(pop$effects) + matrix(stats::rnorm(n * pop$scales), n, pop$scales) %*% pop$chol_phi
}

# n complete respondents: the items (1..6, double) then the covariates.
qn_sample <- function(pop, n) {
  cov <- qn_covariate_sample(n)
  latent <- qn_factors(pop, cov) %*% t(pop$loadings) +
    matrix(stats::rnorm(n * pop$p), n, pop$p) * rep(pop$unique_sd, each = n)
  x <- matrix(0, n, pop$p, dimnames = list(NULL, pop$names))
  for (j in seq_len(pop$p)) x[, j] <- findInterval(latent[, j], pop$cuts[j, ]) + 1
  cbind(as.data.frame(x), cov)
}

qn_keyed <- function(x, pop) {
  x[, pop$reversed] <- 7 - x[, pop$reversed]
  x
}

# The missingness driver before standardisation (see the header).
qn_driver_raw <- function(d, pop, anchor_centre, anchor_spread) {
  anchors <- rowSums(qn_keyed(as.matrix(d[, pop$names]), pop)[, pop$anchor, drop = FALSE])
  (d$age - 40) / 13 - (d$female - 0.55) / 0.5 + (anchors - anchor_centre) / anchor_spread
}

# Missingness constants: which items can be missing, per item the slope on
# the driver and the intercept that gives its rate, the driver's centring
# and, for "3form", each item's block (0 for the common block).
qn_missingness <- function(pop, mechanism, rates) {
  stopifnot(mechanism %in% c("mar", "3form"))
  local_seed(8100L + pop$p)
  big <- qn_sample(pop, 200000L)
  anchors <- rowSums(qn_keyed(as.matrix(big[, pop$names]), pop)[, pop$anchor, drop = FALSE])
  a_centre <- mean(anchors)
  a_spread <- stats::sd(anchors)
  raw <- qn_driver_raw(big, pop, a_centre, a_spread)
  centre <- mean(raw)
  spread <- stats::sd(raw)
  driver <- (raw - centre) / spread
  incomplete <- !pop$anchor
  if (mechanism == "mar") {
    slope <- ifelse(pop$scale <= 2L, 1.0, 0.7)
    rate <- ifelse(pop$scale <= 2L, rates[1], rates[2])
    block <- rep(0L, pop$p)
  } else {
    slope <- rep(1.0, pop$p)
    rate <- rep(rates[1], pop$p)
    block <- integer(pop$p)
    block[incomplete] <- (seq_len(sum(incomplete)) - 1L) %% 3L + 1L
  }
  intercept <- vapply(seq_len(pop$p), function(j) {
    if (!incomplete[j]) return(-Inf)
    stats::uniroot(function(a) mean(stats::plogis(a + slope[j] * driver)) - rate[j],
                   c(-10, 10), tol = 1e-8)$root
  }, numeric(1))
  list(mechanism = mechanism, slope = slope, intercept = intercept, block = block,
       anchor_centre = a_centre, anchor_spread = a_spread, centre = centre, spread = spread)
}

# One replication: the observed data frame every method gets (items with NA,
# then the covariates) and the complete one.
qn_replicate <- function(pop, miss, n) {
  complete <- qn_sample(pop, n)
  driver <- (qn_driver_raw(complete, pop, miss$anchor_centre, miss$anchor_spread) -
               miss$centre) / miss$spread
  prob <- stats::plogis(outer(driver, miss$slope) +
                          matrix(miss$intercept, n, pop$p, byrow = TRUE))
  missing <- matrix(stats::runif(n * pop$p), n, pop$p) < prob
  if (any(miss$block > 0L)) {
    # Each form leaves out one of the three blocks.
    left_out <- sample.int(3L, n, replace = TRUE)
    missing <- missing | outer(left_out, miss$block, "==")
  }
  x <- as.matrix(complete[, pop$names])
  x[missing] <- NA
  data <- complete
  data[, pop$names] <- x
  list(data = data, complete = complete)
}

# --- Analyses shared by the questionnaire designs -----------------------------------

# The mean scores of the keyed items of each scale in `scales` (a named
# list of column names), reverse-keyed items (`reversed`) scored
# `top + 1 - x`.
keyed_scores <- function(d, scales, reversed, top) {
  vapply(scales, function(cols) rowMeans(keyed_items(d, cols, reversed, top)), numeric(nrow(d)))
}

keyed_items <- function(d, cols, reversed, top) {
  y <- as.matrix(d[, cols])
  flip <- cols %in% reversed
  y[, flip] <- top + 1 - y[, flip]
  y
}

# One estimand's row of an analysis (see mi-designs.R).
analysis_row <- function(estimand, est, var, df_com, scale) {
  data.frame(estimand = estimand, est = unname(est), var = unname(var), df_com = df_com,
             scale = scale, stringsAsFactors = FALSE)
}

alpha_row <- function(estimand, y) {
  a <- cronbach_adf(y)
  analysis_row(estimand, log(1 - a$alpha), a$var / (1 - a$alpha)^2, nrow(y) - 1, "log_one_minus")
}

cor_row <- function(estimand, a, b) {
  analysis_row(estimand, atanh(stats::cor(a, b)), 1 / (length(a) - 3), length(a) - 3, "fisher_z")
}

# The OLS coefficients `terms` of `formula`, one row each.
ols_rows <- function(estimands, formula, data, terms) {
  fit <- stats::lm(formula, data = data)
  co <- summary(fit)$coefficients
  analysis_row(estimands, co[terms, 1], co[terms, 2]^2, fit$df.residual, "identity")
}

# The CFA model of lavaan's syntax: one factor per element of `scales`
# (named list of item names).
cfa_syntax <- function(scales) {
  paste(sprintf("%s =~ %s", names(scales),
                vapply(scales, paste, "", collapse = " + ")), collapse = "\n")
}

# The correlation of factors f1 and f2 in a CFA with standardised factors,
# fitted to raw data (`data`) or to a covariance matrix (`cov`, `nobs`).
# A factor's sign is that of the loading of its item in `markers` (one
# positive-keyed item per factor, named by factor), so that a fit whose
# factor came out reflected still gives the same correlation.
cfa_correlation <- function(model, f1, f2, markers, data = NULL, cov = NULL, nobs = NULL) {
  fit <- if (is.null(cov)) {
    lavaan::cfa(model, data = data, std.lv = TRUE)
  } else {
    lavaan::cfa(model, sample.cov = cov, sample.nobs = nobs, std.lv = TRUE)
  }
  if (!lavaan::lavInspect(fit, "converged")) stop("the CFA did not converge", call. = FALSE)
  pe <- lavaan::parameterEstimates(fit)
  hit <- pe$op == "~~" & ((pe$lhs == f1 & pe$rhs == f2) | (pe$lhs == f2 & pe$rhs == f1))
  loading <- function(f) pe$est[pe$op == "=~" & pe$lhs == f & pe$rhs == markers[[f]]]
  c(est = sign(loading(f1)) * sign(loading(f2)) * pe$est[hit], se = pe$se[hit])
}

cfa_row <- function(estimand, model, f1, f2, markers, data) {
  r <- cfa_correlation(model, f1, f2, markers, data = data)
  n <- nrow(data)
  analysis_row(estimand, atanh(r[["est"]]), r[["se"]]^2 / (1 - r[["est"]]^2)^2, n - 3, "fisher_z")
}

qn_scales <- function(pop, which) {
  stats::setNames(lapply(which, function(k) pop$names[pop$scale == k]), sprintf("F%d", which))
}

# Each scale's first item, positive-keyed by construction.
qn_markers <- function(scales) lapply(scales, `[`, 1L)

qn_analyse <- function(d, pop) {
  reversed <- pop$names[pop$reversed]
  scales <- qn_scales(pop, 1:2)
  scores <- keyed_scores(d, scales, reversed, 6)
  reg <- data.frame(s1 = scores[, 1], female = d$female, age10 = d$age / 10,
                    education = d$education)
  rbind(alpha_row("alpha1", keyed_items(d, scales$F1, reversed, 6)),
        alpha_row("alpha2", keyed_items(d, scales$F2, reversed, 6)),
        cor_row("cor12", scores[, 1], scores[, 2]),
        ols_rows(c("b_female", "b_age"), s1 ~ female + age10 + education, reg,
                 c("female", "age10")),
        cfa_row("cfa12", cfa_syntax(scales), "F1", "F2", qn_markers(scales),
                d[, unlist(scales)]))
}

# Population values: moments of (female, age in decades, education, keyed
# items) over `total` complete respondents in blocks; the estimands from
# them, the CFA fitted to their covariance matrix.
qn_truth_compute <- function(pop, total = 2e6, block = 1e5) {
  local_seed(9100L + pop$p)
  q <- pop$p + 3L
  moments <- population_moments(function(size) {
    s <- qn_sample(pop, size)
    cbind(s$female, s$age / 10, s$education, qn_keyed(as.matrix(s[, pop$names]), pop))
  }, total, block)
  sigma <- moments$sigma
  done <- moments$n
  dimnames(sigma) <- list(c("female", "age10", "education", pop$names),
                          c("female", "age10", "education", pop$names))
  scales <- qn_scales(pop, 1:2)
  alpha <- function(cols) {
    s <- sigma[cols, cols]
    k <- length(cols)
    k / (k - 1) * (1 - sum(diag(s)) / sum(s))
  }
  # Mean scores as weights on the items; the regression from the joint
  # covariance of (covariates, score 1).
  w <- vapply(scales, function(cols) as.numeric(rownames(sigma) %in% cols) / length(cols),
              numeric(q))
  sw <- t(w) %*% sigma %*% w
  covs <- c("female", "age10", "education")
  beta <- solve(sigma[covs, covs], drop(sigma[covs, ] %*% w[, 1]))
  # The covariance of the keyed items and that of the items as answered
  # give the same factor correlation up to the sign of the reversed
  # loadings; the model is fitted to the answers as the analysis sees them.
  items <- unlist(scales)
  flip <- ifelse(pop$reversed[match(items, pop$names)], -1, 1)
  raw <- sigma[items, items] * outer(flip, flip)
  cfa <- cfa_correlation(cfa_syntax(scales), "F1", "F2", qn_markers(scales), cov = raw,
                         nobs = done)
  data.frame(p = pop$p, estimand = qn_estimands,
             truth = c(alpha(scales$F1), alpha(scales$F2), sw[1, 2] / sqrt(sw[1, 1] * sw[2, 2]),
                       beta[["female"]], beta[["age10"]], cfa[["est"]]),
             respondents = done, generator = qn_generator_version, stringsAsFactors = FALSE)
}

# The population values of a questionnaire population, cached in the
# results folder by number of items and generator version.
qn_truth <- function(pop, file = file.path(bench_results_dir(), "mi-truth-questionnaires.csv")) {
  cached_truth(file, pop$p, qn_generator_version, qn_estimands,
               function() qn_truth_compute(pop))
}

# --- Answers removed from psych's bfi -------------------------------------------------
#
# The 2,236 respondents of psych's bfi who gave every answer: the 25 items
# (1..6), female (gender 2) as 0/1, education (1..5) and age, the same
# complete data in every replication. Each replication removes item
# answers at random given age and sex: cell probability plogis(a + 1.0
# age_z + 1.0 male), age_z the data's standardised age, a set so that
# 26.5 % of the item answers go on these data. The truth is the analysis of
# the complete data, so the complete data's "interval" is exact and bias is
# the gap to what the full answers give; intervals that carry the
# sampling variance of the respondents then cover the truth more often than
# 95 %, and the check of calibration is the interval for the complete-data
# value (see pool_rows()).
#
# Estimands (reverse-keyed items A1, C4, C5, E1, E2, O2, O5 scored 7 - x):
#   cfa_AE     correlation of Agreeableness and Extraversion in the
#              five-factor CFA of the 25 items (lavaan, ML, std.lv = TRUE),
#              Fisher's z, SE^2 / (1 - r^2)^2;
#   alpha_A, alpha_C  Cronbach's alpha of Agreeableness, Conscientiousness;
#   cor_AC     correlation of the A and C mean scores;
#   b_female   OLS slope of the A mean score on female, adjusting for age.

bfi_items <- c(paste0("A", 1:5), paste0("C", 1:5), paste0("E", 1:5), paste0("N", 1:5),
               paste0("O", 1:5))
bfi_reversed <- c("A1", "C4", "C5", "E1", "E2", "O2", "O5")
bfi_rate <- 0.265

mi_bfi_design <- function(id, full_reps) {
  cache <- new.env()
  complete <- function() {
    if (is.null(cache$data)) cache$data <- bfi_complete()
    cache$data
  }
  list(
    id = id,
    name = "bfi-amputed",
    describe = sprintf(paste("psych's bfi, its 2,236 complete respondents, %.1f %% of the",
                             "item answers removed, more often for older people and men"),
                       100 * bfi_rate),
    group = "bfi-amputed: psych's bfi, 25 items in five scales, 2,236 respondents",
    fixed = TRUE,
    full_reps = full_reps,
    items = bfi_items,
    make = function() bfi_amputate(complete()),
    analyse = bfi_analyse,
    truth = function() {
      a <- bfi_analyse(complete())
      data.frame(estimand = a$estimand,
                 truth = vapply(seq_len(nrow(a)), function(i) mi_natural(a$scale[i], a$est[i]),
                                numeric(1)), stringsAsFactors = FALSE)
    }
  )
}

# The complete respondents as doubles: items, female, education, age.
bfi_complete <- function() {
  b <- load_psych_data("bfi", "psych")
  b <- b[stats::complete.cases(b[, c(bfi_items, "gender", "education", "age")]), ]
  d <- data.frame(lapply(b[, bfi_items], as.numeric), female = as.numeric(b$gender == 2),
                  education = as.numeric(b$education), age = as.numeric(b$age))
  rownames(d) <- NULL
  stopifnot(nrow(d) == 2236L)
  d
}

bfi_amputate <- function(complete) {
  drive <- (complete$age - mean(complete$age)) / stats::sd(complete$age) + (1 - complete$female)
  a <- stats::uniroot(function(a) mean(stats::plogis(a + drive)) - bfi_rate, c(-10, 10),
                      tol = 1e-10)$root
  n <- nrow(complete)
  missing <- matrix(stats::runif(n * length(bfi_items)), n) < stats::plogis(a + drive)
  x <- as.matrix(complete[, bfi_items])
  x[missing] <- NA
  data <- complete
  data[, bfi_items] <- x
  list(data = data, complete = complete)
}

bfi_analyse <- function(d) {
  scales <- stats::setNames(lapply(c("A", "C", "E", "N", "O"), function(s) paste0(s, 1:5)),
                            c("A", "C", "E", "N", "O"))
  scores <- keyed_scores(d, scales[c("A", "C")], bfi_reversed, 6)
  reg <- data.frame(a = scores[, 1], female = d$female, age = d$age)
  rbind(cfa_row("cfa_AE", cfa_syntax(scales), "A", "E", list(A = "A2", E = "E3"),
                d[, bfi_items]),
        alpha_row("alpha_A", keyed_items(d, scales$A, bfi_reversed, 6)),
        alpha_row("alpha_C", keyed_items(d, scales$C, bfi_reversed, 6)),
        cor_row("cor_AC", scores[, 1], scores[, 2]),
        ols_rows("b_female", a ~ female + age, reg, "female"))
}
