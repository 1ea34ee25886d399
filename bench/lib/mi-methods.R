# The multiple-imputation methods of the imputation suite. Each mi_*()
# takes the observed data frame (numeric items with NA, plus fully observed
# columns such as z), the names of its item columns, the number of
# imputations m and a seed, and returns a list of m completed data frames
# with the same columns, items as numbers; its attribute `note`, when set,
# says something about the run for the results store.
#
#   vorn_mi   Quvera::vorn_mi(data, m = m), its mids object's completions;
#             the note gives the factor model's number of factors.
#   latent    Quvera::vorn_mi(data, m = m, method = "latent"): draws from the
#             ordinal latent model; the note as for vorn_mi.
#   latent_cv the same with the number of factors that the latent model's
#             cross-validation chooses (vorn_cv(solver = "latent")), to
#             compare with the default count.
#   pmm       mice, predictive mean matching, maxit = 5, every column used.
#   polyreg   mice with its default methods, maxit = 5: pmm for numeric
#             columns, polyreg for unordered factors (a column of categories).
#   polr      mice, items as ordered factors (levels: their observed values)
#             imputed by proportional-odds regression, maxit = 5.
#   amelia    Amelia, items declared ordinal (`ords`), so imputations are on
#             the items' scales.
#   copied    one completion, Quvera::vorn_cv() + complete() with defaults,
#             used as if it were m imputations: the list holds the same data
#             m times (between-imputation variance zero).

# The methods by name: the function, its number in the seeds (fixed for
# good, see mi-designs.R) and the packages it needs.
mi_methods <- function() {
  list(
    vorn_mi = list(fn = mi_vorn_mi, id = 1L, packages = c("Quvera", "mice")),
    pmm = list(fn = mi_pmm, id = 2L, packages = "mice"),
    polr = list(fn = mi_polr, id = 3L, packages = c("mice", "MASS")),
    amelia = list(fn = mi_amelia, id = 4L, packages = "Amelia"),
    copied = list(fn = mi_copied, id = 5L, packages = "Quvera"),
    polyreg = list(fn = mi_polyreg, id = 6L, packages = c("mice", "nnet")),
    latent = list(fn = mi_latent, id = 7L, packages = c("Quvera", "mice")),
    latent_cv = list(fn = mi_latent_cv, id = 8L, packages = c("Quvera", "mice"))
  )
}

# The completed data frames of a mids object, factor items back to numbers
# (a factor of categories, whose levels are not numbers, stays a factor).
mids_completions <- function(imp, m) {
  lapply(seq_len(m), function(i) as_numeric_items(mice::complete(imp, i)))
}

as_numeric_items <- function(d) {
  d <- as.data.frame(d)
  for (j in seq_along(d)) {
    if (is.factor(d[[j]])) {
      numbers <- suppressWarnings(as.numeric(levels(d[[j]])))
      if (!anyNA(numbers)) d[[j]] <- numbers[as.integer(d[[j]])]
    }
    else if (inherits(d[[j]], "haven_labelled") || is.integer(d[[j]])) d[[j]] <- as.numeric(d[[j]])
  }
  d
}

mi_vorn_mi <- function(data, items, m = 5L, seed = 1L, method = "donors", nfactors = NULL) {
  set.seed(seed)
  imp <- Quvera::vorn_mi(data, m = m, method = method, nfactors = nfactors)
  if (!inherits(imp, "mids")) stop("vorn_mi() did not return a mids object", call. = FALSE)
  structure(mids_completions(imp, m), note = sprintf("nfactors %d", imp$vorn$nfactors))
}

mi_latent <- function(data, items, m = 5L, seed = 1L) {
  mi_vorn_mi(data, items, m = m, seed = seed, method = "latent")
}

mi_latent_cv <- function(data, items, m = 5L, seed = 1L) {
  set.seed(seed)
  fit <- Quvera::vorn_cv(data, control = Quvera::vorn_control(solver = "latent", progress = FALSE))
  count <- fit$rank[match(fit$lambda_chosen, fit$lambda)]
  mi_vorn_mi(data, items, m = m, seed = seed, method = "latent", nfactors = count)
}

mi_pmm <- function(data, items, m = 5L, seed = 1L, maxit = 5L) {
  imp <- mice::mice(data, m = m, maxit = maxit, method = "pmm", printFlag = FALSE,
                    seed = seed)
  mids_completions(imp, m)
}

mi_polyreg <- function(data, items, m = 5L, seed = 1L, maxit = 5L) {
  imp <- mice::mice(data, m = m, maxit = maxit, printFlag = FALSE, seed = seed)
  mids_completions(imp, m)
}

mi_polr <- function(data, items, m = 5L, seed = 1L, maxit = 5L) {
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
# is added, and the note says so.
mi_amelia <- function(data, items, m = 5L, seed = 1L) {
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
            note = if (!is.null(empri)) sprintf("ridge prior %g", empri))
}

mi_copied <- function(data, items, m = 5L, seed = 1L) {
  set.seed(seed)
  fit <- Quvera::vorn_cv(data, control = Quvera::vorn_control(progress = FALSE))
  one <- as_numeric_items(Quvera::complete(fit))
  rep(list(one), m)
}
