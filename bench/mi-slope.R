# Why vorn_mi()'s slope of scale 1's sum on z comes out high in the z design
# at 2,000 respondents. Two parts:
#
# 1. Calibration, on one large sample of the design (default 100,000
#    respondents): per band of z, the mean error of the missing answers of
#    items 1-3 (prediction minus truth, and imputed minus truth over five
#    imputations), and for item 1 the mean of truth minus prediction per
#    band of the prediction, apart for the donors (observed answers,
#    predicted from the respondent's other answers) and the recipients
#    (missing answers, predicted from the respondent's observed ones).
# 2. The factor model on the standardised answers (as vorn_mi() fits it)
#    against the same model on each item's normal scores (every answer the
#    mean of a standard normal over its band of the item's observed shares),
#    paired on the study's own replications of the design: per replication
#    one vorn_cv() fit, five imputations each way, and each estimate minus
#    the complete-data one.
#
#   R_LIBS=<lib> Rscript bench/mi-slope.R [--design=NAME] [--n=N] [--reps=N] [--out=FILE]
#
# Defaults: z-p12-n2000, n 100000 for part 1, 60 replications for part 2.
# It calls the package's internal functions, so it follows vorn_mi()'s own
# steps. Run from the package root.

source("bench/mi-designs.R")
source("bench/machine.R")
suppressPackageStartupMessages(library(Quvera))

`%||%` <- function(a, b) if (is.null(a)) b else a
internal <- function(name) get(name, asNamespace("Quvera"))
for (f in c("lambda_index", "fit_data", "standardise", "unstandardise", "pattern_groups",
            "widened_start", "answered_rows", "factor_em", "factor_predictions",
            "factor_posterior", "group_labels", "donor_pools", "residual_uniforms",
            "pool_attenuation", "fill_from_pools")) {
  assign(f, internal(f))
}

opts <- parse_options()
design <- mi_designs()
design <- design[design$name == (opts$design %||% "z-p12-n2000"), ]
if (nrow(design) != 1L) stop("unknown design: ", opts$design, call. = FALSE)
big_n <- as.integer(opts$n %||% 100000L)
reps <- as.integer(opts$reps %||% 60L)
out_file <- opts$out %||% "bench/mi-slope.out"
pop <- mi_population(design$p)
miss <- mi_missingness(pop, design$mechanism)
items <- seq_len(pop$p)

# Normal scores of one item's answers from its observed shares.
normal_scores <- function(answers) {
  levels <- sort(unique(answers[!is.na(answers)]))
  share <- tabulate(match(answers, levels), length(levels)) / sum(!is.na(answers))
  upper <- stats::qnorm(pmin(cumsum(share), 1))
  lower <- c(-Inf, upper[-length(upper)])
  ((stats::dnorm(lower) - stats::dnorm(upper)) / share)[match(answers, levels)]
}

# The model of one replication, on standardised answers or normal scores:
# what vorn_mi() builds before its imputations, with predictions on the
# scale the matching compares.
mi_model <- function(fit, scores) {
  i <- lambda_index(fit, NULL)
  observed <- fit_data(fit)
  y <- standardise(observed, fit$center, fit$scale)
  start <- widened_start(fit$V[[i]], fit$d[[i]] + fit$lambda[i] * fit$d_max,
                         answered_rows(observed), y)
  if (scores) for (j in items) y[, j] <- normal_scores(observed[, j])
  groups <- pattern_groups(is.na(y))
  model <- factor_em(y, start, groups = groups)
  back <- if (scores) identity else function(a) unstandardise(a, fit$center, fit$scale)
  list(observed = observed, y = y, groups = groups, model = model, back = back,
       matched = back(factor_predictions(y, model, groups)$observed))
}

# One imputation, as vorn_mi() draws it; also the predictions it matched on.
mi_draw <- function(s, donors = 10L) {
  rows <- sample.int(nrow(s$y), replace = TRUE)
  sample_groups <- unname(split(seq_along(rows), group_labels(s$groups, nrow(s$y))[rows]))
  drawn <- factor_em(s$y[rows, , drop = FALSE], s$model, iterations = 25L, groups = sample_groups)
  post <- factor_posterior(s$y, drawn, s$groups)
  guess <- s$back(factor_predictions(s$y, drawn, s$groups, post)$missing)
  pools <- donor_pools(s$observed, s$matched, guess, donors)
  spread <- residual_uniforms(s$y, drawn, s$groups, post,
                              pool_attenuation(pools, dim(s$observed)))
  list(filled = fill_from_pools(s$observed, pools, spread)[, items], guess = guess[, items])
}

lines <- c(sprintf("Design %s; part 1 on %d respondents, part 2 on %d replications",
                   design$name, big_n, reps), machine_lines(), "")
say <- function(...) {
  text <- capture.output(...)
  cat(text, sep = "\n")
  lines <<- c(lines, text)
}

# --- Part 1 --------------------------------------------------------------------
set.seed(design$id * 1e7 + 999999L)
rd <- mi_replicate(pop, miss, big_n)
set.seed(1)
fit <- suppressMessages(vorn_cv(rd$data))
s <- mi_model(fit, scores = FALSE)
guess <- s$back(factor_predictions(s$y, s$model, s$groups)$missing)[, items]
imputed <- Reduce(`+`, lapply(1:5, function(k) mi_draw(s)$filled)) / 5
band <- cut(rd$z, c(-Inf, -1.5, -0.5, 0.5, 1.5, Inf))
say(cat("Part 1: mean error of the missing answers per band of z\n"))
for (j in 1:3) {
  gone <- is.na(s$observed[, j])
  say(print(data.frame(item = j, missing = tapply(gone, band, sum),
                       prediction_minus_truth = round(tapply((guess[, j] - rd$x[, j])[gone],
                                                             band[gone], mean), 4),
                       imputed_minus_truth = round(tapply((imputed[, j] - rd$x[, j])[gone],
                                                          band[gone], mean), 4))))
}
gone <- is.na(s$observed[, 1])
prediction <- ifelse(gone, guess[, 1], s$matched[, 1])
role <- ifelse(gone, "recipient", "donor")
pband <- cut(prediction, c(-Inf, 3, 3.5, 4, 4.5, Inf))
say(cat("\nItem 1: mean of truth minus prediction (and count) per band of the prediction\n"))
say(print(round(tapply(rd$x[, 1] - prediction, list(pband, role), mean), 4)))
say(print(table(pband, role)))

# --- Part 2 --------------------------------------------------------------------
sum1 <- function(x) rowSums(mi_keyed(x, pop)[, pop$scale == 1L, drop = FALSE])
sum2 <- function(x) rowSums(mi_keyed(x, pop)[, pop$scale == 2L, drop = FALSE])
estimates <- function(x, z) {
  c(mean_item = mean(x[, 1]), slope_z = unname(stats::coef(stats::lm(sum1(x) ~ z))[2]),
    cor_sums = stats::cor(sum1(x), sum2(x)),
    alpha1 = cronbach_adf(mi_keyed(x, pop)[, pop$scale == 1L])$alpha)
}
rows <- list()
for (r in seq_len(reps)) {
  set.seed(design$id * 1e7 + r)
  rd <- mi_replicate(pop, miss, design$n)
  truth <- estimates(rd$x, rd$z)
  set.seed(r)
  fit <- suppressMessages(vorn_cv(rd$data))
  for (scores in c(FALSE, TRUE)) {
    s <- mi_model(fit, scores)
    set.seed(100L + r)
    est <- rowMeans(vapply(1:5, function(k) estimates(mi_draw(s)$filled, rd$z), numeric(4)))
    rows[[length(rows) + 1L]] <- data.frame(rep = r, model = if (scores) "normal scores" else
      "standardised", estimand = names(est), difference = est - truth)
  }
}
rows <- do.call(rbind, rows)
wide <- reshape(rows, idvar = c("rep", "estimand"), timevar = "model", direction = "wide")
summary_of <- function(v) c(mean = mean(v), se = stats::sd(v) / sqrt(length(v)))
table2 <- do.call(rbind, lapply(split(wide, wide$estimand), function(w) {
  a <- summary_of(w$difference.standardised)
  b <- summary_of(w$`difference.normal scores`)
  d <- summary_of(w$`difference.normal scores` - w$difference.standardised)
  data.frame(estimand = w$estimand[1], standardised = sprintf("%+.4f (%.4f)", a[1], a[2]),
             normal_scores = sprintf("%+.4f (%.4f)", b[1], b[2]),
             change = sprintf("%+.4f (%.4f)", d[1], d[2]))
}))
say(cat("\nPart 2: mean (SE) of the pooled estimate minus the complete-data estimate",
        "(natural scale), and the paired change\n"))
say(print(table2, row.names = FALSE))
writeLines(lines, out_file)
