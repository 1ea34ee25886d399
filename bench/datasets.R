# Data sets of the accuracy and timing experiments, and the held-out split and
# contamination helpers they share. Every loader returns a double matrix with
# NA for unanswered items, one column per item and nothing else.
#
# Used by accuracy.R, main-job.R and predict.R (source it from the package
# root: source("bench/datasets.R")). Respondents who answered no item at all
# are dropped: nothing of theirs can be held out or learnt from.

# The bundled 25 personality items, 2800 x 25 on 1..6.
data_bfi25 <- function() {
  x <- as.matrix(Quvera::bfi25)
  storage.mode(x) <- "double"
  x
}

# Eysenck Personality Inventory, 3570 x 57 yes/no items (54 people answered
# nothing). The package codes the answers 1 and 2 (no other value occurs);
# kept as they are, since recoding a two-valued item changes neither the
# absolute errors nor the share of exact answers.
data_epi <- function() {
  d <- load_psych_data("epi", "psychTools")
  items <- paste0("V", 1:57)
  x <- as.matrix(d[, items])
  storage.mode(x) <- "double"
  check_scale(x, 1:2, "epi")
  drop_empty_rows(x)
}

# 100 adjectives rated on 1..9 by 554 people (one of whom answered nothing);
# the first two columns (study
# and respondent identifier) are not items and are dropped.
data_big5_adjectives <- function() {
  d <- load_psych_data("big5.100.adjectives", "psychTools")
  items <- paste0("V", 1:100)
  x <- as.matrix(d[, items])
  storage.mode(x) <- "double"
  check_scale(x, 1:9, "big5.100.adjectives")
  drop_empty_rows(x)
}

# Gender-role self-concept, 576 people. Only the 74 behaviour items V1..V74
# (rated 1..7) are kept: STUDIE and gender describe the respondent, and the
# adjective items after V74 use another scale (1..6, with a handful of 9s
# that look like missing-value codes) and are followed by scale scores.
data_athenstaedt <- function() {
  d <- load_psych_data("Athenstaedt", "psychTools")
  items <- paste0("V", 1:74)
  x <- as.matrix(d[, items])
  storage.mode(x) <- "double"
  check_scale(x, 1:7, "Athenstaedt")
  x
}

# 16 ability items scored 0 (wrong) or 1 (right), 1525 people of whom 16
# answered nothing.
data_ability <- function() {
  x <- load_psych_data("ability", c("psychTools", "psych"))
  x <- as.matrix(x)
  storage.mode(x) <- "double"
  stopifnot(ncol(x) == 16L)
  check_scale(x, 0:1, "ability")
  drop_empty_rows(x)
}

# A simulated questionnaire: n people answering p items on 1..6. Five
# correlated factors, each item loading mainly on one of them (a third
# reverse-keyed) with small cross-loadings, unique noise making up the rest
# of a unit variance, then item-specific thresholds cut the latent answer
# into six categories; `missing` of the cells are removed completely at
# random. Everything comes from `seed`.
data_simulated <- function(n = 4000L, p = 135L, factors = 5L, missing = 0.2,
                           seed = 20261216L) {
  set.seed(seed)
  phi <- matrix(0.2, factors, factors)
  diag(phi) <- 1
  scores <- matrix(rnorm(n * factors), n, factors) %*% chol(phi)
  primary <- rep_len(seq_len(factors), p)
  loadings <- matrix(rnorm(p * factors, sd = 0.08), p, factors)
  main <- runif(p, 0.45, 0.8) * ifelse(runif(p) < 1 / 3, -1, 1)
  loadings[cbind(seq_len(p), primary)] <- main
  common <- scores %*% t(loadings)
  # Scale each item's common part to the variance its loadings imply, then
  # add unique noise so that every latent answer has unit variance.
  common_var <- rowSums((loadings %*% phi) * loadings)
  unique_sd <- sqrt(pmax(1 - common_var, 0.05))
  latent <- common + sweep(matrix(rnorm(n * p), n, p), 2, unique_sd, "*")
  base <- qnorm(c(0.08, 0.22, 0.42, 0.66, 0.86))
  x <- matrix(NA_real_, n, p)
  for (j in seq_len(p)) {
    cuts <- base + rnorm(1, sd = 0.35)
    x[, j] <- findInterval(latent[, j], cuts) + 1
  }
  x[sample(n * p, round(missing * n * p))] <- NA
  dimnames(x) <- list(NULL, sprintf("Q%03d", seq_len(p)))
  x
}

# The experiment data sets by name, smallest first within each group; the
# quick check uses only those marked small.
bench_data_sets <- function() {
  list(
    ability = list(load = data_ability, small = TRUE),
    Athenstaedt = list(load = data_athenstaedt, small = TRUE),
    big5.100.adjectives = list(load = data_big5_adjectives, small = TRUE),
    bfi25 = list(load = data_bfi25, small = FALSE),
    epi = list(load = data_epi, small = FALSE),
    sim4000x135 = list(load = data_simulated, small = FALSE)
  )
}

# Loads a data set into a fresh environment from the first package in
# `packages` that has it, so that nothing else of those packages is touched.
load_psych_data <- function(name, packages) {
  for (pkg in packages) {
    if (!requireNamespace(pkg, quietly = TRUE)) next
    env <- new.env()
    found <- suppressWarnings(tryCatch(
      utils::data(list = name, package = pkg, envir = env),
      error = function(e) character(0)))
    if (exists(name, envir = env, inherits = FALSE)) return(get(name, envir = env))
  }
  stop(sprintf("data set '%s' not found in %s", name, paste(packages, collapse = " or ")),
       call. = FALSE)
}

drop_empty_rows <- function(x) {
  x[rowSums(!is.na(x)) > 0L, , drop = FALSE]
}

check_scale <- function(x, scale, what) {
  seen <- sort(unique(as.vector(x[!is.na(x)])))
  if (!all(seen %in% scale)) {
    stop(sprintf("%s: values %s outside the scale %d..%d", what,
                 paste(setdiff(seen, scale), collapse = ", "), min(scale), max(scale)),
         call. = FALSE)
  }
  invisible(x)
}

# Each column's allowed values: its sorted distinct observed values.
allowed_values <- function(x) {
  lapply(seq_len(ncol(x)), function(j) sort(unique(x[!is.na(x[, j]), j])))
}

# Hides `share` of the observed cells of `x` at random, drawn from `seed`.
# Returns the training matrix, the linear indices of the hidden cells and
# their true values.
holdout_split <- function(x, seed, share = 0.1) {
  set.seed(seed)
  observed <- which(!is.na(x))
  hidden <- sort(observed[sample.int(length(observed), round(share * length(observed)))])
  train <- x
  train[hidden] <- NA
  list(train = train, hidden = hidden, truth = x[hidden])
}

# Replaces `share` of the observed cells of `train` by another allowed value
# of their column, uniform among the column's other observed values. Cells
# of columns with a single observed value cannot change and are not drawn.
# The hidden cells of a split are NA in `train`, so they stay untouched.
contaminate <- function(train, seed, share = 0.05) {
  set.seed(seed)
  allowed <- allowed_values(train)
  observed <- which(!is.na(train))
  column <- (observed - 1L) %/% nrow(train) + 1L
  can_change <- lengths(allowed)[column] >= 2L
  pool <- observed[can_change]
  picked <- pool[sample.int(length(pool), round(share * length(observed)))]
  picked_column <- (picked - 1L) %/% nrow(train) + 1L
  for (j in unique(picked_column)) {
    cells <- picked[picked_column == j]
    values <- allowed[[j]]
    old <- match(train[cells], values)
    # A draw among the k - 1 other values: shift past the old one.
    draw <- sample.int(length(values) - 1L, length(cells), replace = TRUE)
    draw <- draw + (draw >= old)
    train[cells] <- values[draw]
  }
  train
}
