# The data sets of the benchmark and the held-out split, contamination and
# scoring helpers the suites share. Every loader returns a double matrix with
# NA for unanswered items, one column per item and nothing else. Respondents
# who answered no item at all are dropped: nothing of theirs can be held out
# or learnt from. Only these data sets are used: the bundled bfi25, psych's
# bfi, psychTools' epi, big5.100.adjectives, Athenstaedt and ability, and
# simulated questionnaires.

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
data_epi <- function() psych_items("epi", paste0("V", 1:57), 1:2)

# 100 adjectives rated on 1..9 by 554 people (one of whom answered nothing);
# the first two columns (study and respondent identifier) are not items and
# are dropped.
data_big5_adjectives <- function() {
  psych_items("big5.100.adjectives", paste0("V", 1:100), 1:9)
}

# Gender-role self-concept, 576 people, no missing answers. Only the 74
# behaviour items V1..V74 (rated 1..7) are kept: STUDIE and gender describe
# the respondent, and the adjective items after V74 use another scale (1..6,
# with a handful of 9s that look like missing-value codes) and are followed
# by scale scores.
data_athenstaedt <- function() psych_items("Athenstaedt", paste0("V", 1:74), 1:7)

# 16 ability items scored 0 (wrong) or 1 (right), 1525 people of whom 16
# answered nothing.
data_ability <- function() {
  x <- psych_items("ability", NULL, 0:1, c("psychTools", "psych"))
  stopifnot(ncol(x) == 16L)
  x
}

# The item columns (all when NULL) of a data set of psychTools or psych as a
# double matrix, checked against the items' scale, without respondents who
# answered nothing.
psych_items <- function(name, items, scale, packages = "psychTools") {
  d <- load_psych_data(name, packages)
  x <- as.matrix(if (is.null(items)) d else d[, items])
  storage.mode(x) <- "double"
  check_scale(x, scale, name)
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

# The data sets by name: the questionnaires the accuracy suite tunes on and
# the simulated one of the main job.
bench_data_sets <- function() {
  list(
    ability = data_ability,
    Athenstaedt = data_athenstaedt,
    big5.100.adjectives = data_big5_adjectives,
    bfi25 = data_bfi25,
    epi = data_epi,
    sim4000x135 = data_simulated
  )
}

bench_data <- function(name) {
  sets <- bench_data_sets()
  if (!name %in% names(sets)) stop(sprintf("unknown data set '%s'", name), call. = FALSE)
  sets[[name]]()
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

# Every cell of `a` moved to the nearest allowed value of its column (clamped
# to the column's range); a value exactly halfway goes up.
round_to_allowed <- function(a, allowed) {
  for (j in seq_len(ncol(a))) {
    values <- allowed[[j]]
    if (length(values) == 1L) {
      a[, j] <- values
    } else {
      mid <- (values[-1L] + values[-length(values)]) / 2
      a[, j] <- values[findInterval(a[, j], mid) + 1L]
    }
  }
  a
}

# Copies the filled cells of `a` into `train`, so observed cells stay as given.
fill_missing <- function(train, a) {
  missing <- is.na(train)
  train[missing] <- a[missing]
  train
}

# Mean absolute error and share of exact values on the hidden cells.
held_out_scores <- function(completed, hidden, truth) {
  c(mae = mean(abs(completed[hidden] - truth)), exact = mean(completed[hidden] == truth))
}

# What every timed completion must satisfy before its time counts: the same
# shape, no cell left empty, the observed cells as given and every filled
# cell one of its column's allowed values.
check_completion <- function(completed, train, allowed = allowed_values(train), what = "") {
  observed <- !is.na(train)
  in_scale <- vapply(seq_len(ncol(train)), function(j) {
    all(completed[!observed[, j], j] %in% allowed[[j]])
  }, logical(1))
  ok <- identical(dim(completed), dim(train)) && !anyNA(completed) &&
    all(completed[observed] == train[observed]) && all(in_scale)
  if (!ok) {
    stop(sprintf("%s: not a valid completion (%s)", what,
                 "empty cells, changed answers or values off the scale"), call. = FALSE)
  }
  invisible(TRUE)
}

# A planned-missingness questionnaire: six correlated factors, each item
# loading mainly on one of them (a third reverse-keyed) with unique noise
# making up a unit variance; item-specific thresholds cut the latent answer
# into 1..5. Each respondent answers round((1 - missing) * p) items drawn at
# random.
simulate_planned <- function(n, p, missing, seed = 20261217L, factors = 6L) {
  set.seed(seed)
  phi <- matrix(0.2, factors, factors)
  diag(phi) <- 1
  scores <- matrix(stats::rnorm(n * factors), n, factors) %*% chol(phi)
  loadings <- matrix(stats::rnorm(p * factors, sd = 0.08), p, factors)
  main <- stats::runif(p, 0.45, 0.8) * ifelse(stats::runif(p) < 1 / 3, -1, 1)
  loadings[cbind(seq_len(p), rep_len(seq_len(factors), p))] <- main
  common_var <- rowSums((loadings %*% phi) * loadings)
  latent <- scores %*% t(loadings) +
    sweep(matrix(stats::rnorm(n * p), n, p), 2, sqrt(pmax(1 - common_var, 0.05)), "*")
  base <- stats::qnorm(c(0.1, 0.3, 0.6, 0.85))
  x <- matrix(NA_real_, n, p)
  for (j in seq_len(p)) x[, j] <- findInterval(latent[, j], base + stats::rnorm(1, sd = 0.3)) + 1
  answered <- max(1L, round((1 - missing) * p))
  items <- vapply(seq_len(n), function(i) sample.int(p, answered), integer(answered))
  keep <- cbind(rep(seq_len(n), each = answered), as.vector(items))
  out <- matrix(NA_real_, n, p)
  out[keep] <- x[keep]
  out
}
