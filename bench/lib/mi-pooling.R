# Rubin's rules for the imputation suite: the m analyses of a replication
# pooled per estimand, and the coverage table's summaries of many
# replications.

# Pools the m analyses of one estimand (vectors est, var over the
# imputations): T = Ubar + (1 + 1/m) B, Barnard-Rubin degrees of freedom
# with the complete-data df, and the 95 % t interval. With m = 1 or B = 0
# the df is the observed-data df (nu_com + 1) / (nu_com + 3) nu_com, as with
# lambda = 0 (for m = 1 B is taken as 0).
# Also the half-width of the interval for the complete-data estimate
# itself, Q-bar +- t(m - 1) sqrt((1 + 1/m) B): what the imputations do not
# know about the answers they fill in, without the sampling variance of
# the respondents (NA for m = 1). A design whose data are the same in every
# replication checks its coverage of the complete data's analysis.
rubin_pool <- function(est, var, df_com, level = 0.95) {
  m <- length(est)
  qbar <- mean(est)
  ubar <- mean(var)
  b <- if (m > 1L) stats::var(est) else 0
  t <- ubar + (1 + 1 / m) * b
  lambda <- if (t > 0) (1 + 1 / m) * b / t else 0
  nu_obs <- (df_com + 1) / (df_com + 3) * df_com * (1 - lambda)
  nu <- if (lambda > 0) {
    nu_old <- (m - 1) / lambda^2
    nu_old * nu_obs / (nu_old + nu_obs)
  } else {
    nu_obs
  }
  half <- stats::qt(1 - (1 - level) / 2, nu) * sqrt(t)
  half_com <- if (m > 1L) stats::qt(1 - (1 - level) / 2, m - 1) * sqrt((1 + 1 / m) * b) else NA
  half90 <- stats::qt(0.95, nu) * sqrt(t)
  half_com90 <- if (m > 1L) stats::qt(0.95, m - 1) * sqrt((1 + 1 / m) * b) else NA
  c(qbar = qbar, ubar = ubar, b = b, t = t, df = nu, lambda = lambda,
    lower = qbar - half, upper = qbar + half, half_com = half_com,
    lower90 = qbar - half90, upper90 = qbar + half90, half_com90 = half_com90)
}

# The pooled rows of one method on one replication: per estimand (analyses:
# a list of mi design analyse() results, one per imputation) the pooled
# estimate and interval on the natural scale beside the truth, Q-bar, U-bar,
# B, T, df and lambda on the pooling scale, and the interval for the
# complete-data estimate on the natural scale (see rubin_pool()).
pool_rows <- function(analyses, truth) {
  estimands <- analyses[[1]]$estimand
  do.call(rbind, lapply(estimands, function(e) {
    a <- do.call(rbind, lapply(analyses, function(x) x[x$estimand == e, ]))
    r <- rubin_pool(a$est, a$var, a$df_com[1])
    scale <- a$scale[1]
    # 1 - exp() reverses the order of the bounds.
    natural <- function(bounds) sort(mi_natural(scale, bounds))
    ci <- natural(r[c("lower", "upper")])
    ci90 <- natural(r[c("lower90", "upper90")])
    com <- c(NA, NA)
    com90 <- c(NA, NA)
    if (!is.na(r[["half_com"]])) {
      com <- natural(r[["qbar"]] + c(-1, 1) * r[["half_com"]])
      com90 <- natural(r[["qbar"]] + c(-1, 1) * r[["half_com90"]])
    }
    data.frame(estimand = e, truth = truth$truth[truth$estimand == e],
               estimate = mi_natural(scale, r[["qbar"]]), lower = ci[1], upper = ci[2],
               qbar = r[["qbar"]], ubar = r[["ubar"]], b = r[["b"]], t = r[["t"]],
               df = r[["df"]], lambda = r[["lambda"]], lower_com = com[1], upper_com = com[2],
               lower90 = ci90[1], upper90 = ci90[2], lower_com90 = com90[1],
               upper_com90 = com90[2], stringsAsFactors = FALSE)
  }))
}

# One method's replications of one estimand summarised: replications,
# failures, bias on the natural scale with its Monte Carlo SE, coverage of
# the interval in %, mean width, mean pooled SE over the SD of the pooled
# estimates, mean lambda, seconds per replication.
summarise_coverage <- function(d) {
  ok <- !is.na(d$estimate)
  e <- d[ok, ]
  nat_sd <- if (nrow(e) > 1L) stats::sd(e$estimate) else NA
  # Stores written before the interval for the complete-data estimate lack it.
  com <- if (is.null(e$lower_com)) NA else e$lower_com <= e$truth & e$truth <= e$upper_com
  # So do those written before the 90 % interval.
  in90 <- if (is.null(e$lower90)) NA else e$lower90 <= e$truth & e$truth <= e$upper90
  com90 <- if (is.null(e$lower_com90)) NA else
    e$lower_com90 <= e$truth & e$truth <= e$upper_com90
  data.frame(reps = nrow(e), failed = sum(!ok),
             bias = mean(e$estimate - e$truth),
             bias_se = nat_sd / sqrt(nrow(e)),
             coverage = 100 * mean(e$lower <= e$truth & e$truth <= e$upper),
             coverage_com = 100 * mean(com),
             coverage90 = 100 * mean(in90),
             coverage_com90 = 100 * mean(com90),
             width = mean(e$upper - e$lower),
             se_sd = mean(sqrt(e$t)) / stats::sd(e$qbar),
             fmi = mean(e$lambda),
             seconds = mean(d$seconds))
}

# "met", or "NOT met" with "(within noise)" when the miss is below twice its
# Monte Carlo SE.
goal_verdict <- function(miss, se) {
  if (miss <= 0) return("met")
  if (is.finite(se) && miss < 2 * se) "NOT met (within noise)" else "NOT met"
}

# Monte Carlo SE of |bias of vorn_mi| - |bias of pmm| from the replications
# both ran: with biases of the same sign it is the SE of the paired
# difference of estimates, with opposite signs that of their sum.
paired_excess_se <- function(v, p, bias_v, bias_p) {
  both <- merge(v[!is.na(v$estimate), c("rep", "estimate")],
                p[!is.na(p$estimate), c("rep", "estimate")], by = "rep")
  if (nrow(both) < 2L) return(NA_real_)
  stats::sd(both$estimate.x - sign(bias_v) * sign(bias_p) * both$estimate.y) / sqrt(nrow(both))
}

# The goals for vorn_mi on one design and estimand (rows of the store):
# coverage in 93-97 %, |bias| and width no larger than those of the
# `reference` method (mice pmm unless the design names another). On a
# design whose data are the same in every replication (`fixed`), the
# coverage is that of the complete-data estimate by its interval (see
# rubin_pool()). Returns one line, or NULL without vorn_mi rows.
coverage_goals <- function(d, fixed = FALSE, reference = "pmm") {
  v <- d[d$method == "vorn_mi", ]
  if (!nrow(v)) return(NULL)
  sv <- summarise_coverage(v)
  cover_se <- 100 * sqrt(0.95 * 0.05 / sv$reps)
  cover <- if (fixed) sv$coverage_com else sv$coverage
  g <- sprintf("%s %.1f %% in [93, 97]: %s",
               if (fixed) "coverage of the complete-data value" else "coverage", cover,
               goal_verdict(max(93 - cover, cover - 97, 0), cover_se))
  p <- d[d$method == reference, ]
  if (nrow(p)) {
    sp <- summarise_coverage(p)
    g <- c(g, sprintf("|bias| %.4f <= %s's %.4f: %s", abs(sv$bias), reference, abs(sp$bias),
                      goal_verdict(max(abs(sv$bias) - abs(sp$bias), 0),
                                   paired_excess_se(v, p, sv$bias, sp$bias))),
           sprintf("width %.4f <= %s's %.4f: %s", sv$width, reference, sp$width,
                   if (sv$width <= sp$width) "met" else "NOT met"))
  }
  paste(g, collapse = "; ")
}
