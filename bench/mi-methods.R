# The multiple-imputation methods of the coverage study (mi-coverage.R) and
# the timing comparison (mi-timing.R). Each mi_* function takes the observed
# data frame (numeric items with NA, plus fully observed columns such as z),
# the number of imputations m and a seed, and returns a list of m completed
# data frames with the same columns, items as numbers. Source from the
# package root.
#
#   vorn_mi   Quvera::vorn_mi(data, m = m), its mids object's completions
#             (skipped while the package has no vorn_mi()).
#   pmm       mice, predictive mean matching, maxit = 5, every column used.
#   polr      mice, items as ordered factors (levels: their observed values)
#             imputed by proportional-odds regression, maxit = 5.
#   amelia    Amelia, items declared ordinal (`ords`), so imputations are on
#             the items' scales.
#   copied    one completion, Quvera::vorn_cv() + complete() with defaults,
#             used as if it were m imputations: the list holds the same data
#             m times (between-imputation variance zero).

mi_has_vorn_mi <- function() {
  requireNamespace("Quvera", quietly = TRUE) && exists("vorn_mi", asNamespace("Quvera"))
}

# The methods by name: the function, whether it is available now and why not.
mi_methods <- function() {
  list(
    vorn_mi = list(fn = mi_vorn_mi, available = mi_has_vorn_mi(),
                   why = "Quvera has no vorn_mi() yet"),
    pmm = list(fn = mi_pmm, available = requireNamespace("mice", quietly = TRUE),
               why = "mice is not installed"),
    polr = list(fn = mi_polr, available = requireNamespace("mice", quietly = TRUE) &&
                  requireNamespace("MASS", quietly = TRUE),
                why = "mice or MASS is not installed"),
    amelia = list(fn = mi_amelia, available = requireNamespace("Amelia", quietly = TRUE),
                  why = "Amelia is not installed"),
    copied = list(fn = mi_copied, available = requireNamespace("Quvera", quietly = TRUE),
                  why = "Quvera is not installed")
  )
}

# Item columns: those with missing cells or on a small set of whole values;
# here simply every column but the fully observed continuous covariates.
mi_item_names <- function(data) {
  names(data)[vapply(data, function(v) anyNA(v) || all(v[!is.na(v)] %% 1 == 0), logical(1))]
}

# The completed data frames of a mids object, factor items back to numbers.
mids_completions <- function(imp, m) {
  lapply(seq_len(m), function(i) as_numeric_items(mice::complete(imp, i)))
}

as_numeric_items <- function(d) {
  d <- as.data.frame(d)
  for (j in seq_along(d)) {
    if (is.factor(d[[j]])) d[[j]] <- as.numeric(as.character(d[[j]]))
    else if (inherits(d[[j]], "haven_labelled") || is.integer(d[[j]])) d[[j]] <- as.numeric(d[[j]])
  }
  d
}

mi_vorn_mi <- function(data, m = 5L, seed = 1L) {
  set.seed(seed)
  vorn_mi <- get("vorn_mi", asNamespace("Quvera"))
  imp <- vorn_mi(data, m = m)
  if (!inherits(imp, "mids")) stop("vorn_mi() did not return a mids object", call. = FALSE)
  mids_completions(imp, m)
}

mi_pmm <- function(data, m = 5L, seed = 1L, maxit = 5L) {
  imp <- mice::mice(data, m = m, maxit = maxit, method = "pmm", printFlag = FALSE,
                    seed = seed)
  mids_completions(imp, m)
}

mi_polr <- function(data, m = 5L, seed = 1L, maxit = 5L) {
  items <- mi_item_names(data)
  for (v in items) {
    data[[v]] <- factor(data[[v]], levels = sort(unique(data[[v]][!is.na(data[[v]])])),
                        ordered = TRUE)
  }
  method <- ifelse(vapply(data, anyNA, logical(1)),
                   ifelse(names(data) %in% items, "polr", "pmm"), "")
  imp <- mice::mice(data, m = m, maxit = maxit, method = method, printFlag = FALSE,
                    seed = seed)
  mids_completions(imp, m)
}

# Amelia with its defaults; when its EM fails or does not give m
# imputations, a ridge prior of 0.5 % of the rows (its documented remedy)
# is added and the attempt recorded in the attribute `empri`.
mi_amelia <- function(data, m = 5L, seed = 1L) {
  items <- mi_item_names(data)
  run <- function(empri) {
    set.seed(seed)
    args <- list(x = data, m = m, ords = items, p2s = 0)
    if (!is.null(empri)) args$empri <- empri
    out <- suppressWarnings(do.call(Amelia::amelia, args))
    if (!isTRUE(out$code == 1) || length(out$imputations) != m) {
      stop(sprintf("Amelia returned code %s", format(out$code)), call. = FALSE)
    }
    out
  }
  empri <- NULL
  out <- tryCatch(run(NULL), error = function(e) NULL)
  if (is.null(out)) {
    empri <- 0.005 * nrow(data)
    out <- run(empri)
  }
  structure(lapply(out$imputations[seq_len(m)], as_numeric_items),
            empri = if (is.null(empri)) 0 else empri)
}

mi_copied <- function(data, m = 5L, seed = 1L) {
  set.seed(seed)
  fit <- Quvera::vorn_cv(data, control = Quvera::vorn_control(progress = FALSE))
  one <- as_numeric_items(Quvera::complete(fit))
  rep(list(one), m)
}
