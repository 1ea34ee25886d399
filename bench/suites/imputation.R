# Multiple imputation, m = 5: a coverage study on the designs of
# lib/mi-designs.R (pooled estimates by Rubin's rules against a known truth)
# and vorn_mi()'s time against mice. Each design and method runs in its own
# process. Quick: one 12-item design and the 25-item questionnaire with
# covariates, a few replications of vorn_mi, mice pmm and the complete data,
# and the timing on bfi25; full: every design with its planned replications
# and every method, the timing also on the 4,000 x 135 questionnaire and
# against mice polr. A run given designs (`--designs`) runs the coverage
# study on those only, without the timing comparison. The full study's rows
# are kept in bench/results/imputation/coverage.csv, so an interrupted run
# resumes; rows of the methods that use Quvera count only for the build that
# made them.

# The quick run's designs and replications per method; a design named by
# `--designs` in a quick run gets the last plan.
imputation_quick <- list(
  `z-p12-n500` = c(full = 20, vorn_mi = 20, latent = 20, pmm = 20),
  `q25-mar-n1000` = c(full = 5, vorn_mi = 5, latent = 5, pmm = 5)
)

# Replications per method of a design in this run.
imputation_plan <- function(design, ctx) {
  plan <- if (ctx$mode == "full") {
    design$full_reps
  } else if (design$name %in% names(imputation_quick)) {
    imputation_quick[[design$name]]
  } else {
    imputation_quick[[length(imputation_quick)]]
  }
  if (!is.null(ctx$reps)) plan <- pmin(plan, ctx$reps)
  plan
}

# The timing comparison per mode: data set and the methods timed on it.
imputation_timing <- list(
  quick = list(bfi25 = c("vorn_mi", "pmm")),
  full = list(bfi25 = c("vorn_mi", "pmm"), sim4000x135 = c("vorn_mi", "pmm"),
              `bfi25-ordered-1000` = c("vorn_mi", "polr"))
)

suite_imputation <- list(
  title = "imputation",
  packages = c("Quvera", "mice", "nnet", "Amelia", "MASS", "lavaan", "psych"),
  run = function(ctx) {
    store <- if (ctx$mode == "full") file.path(ctx$results, "imputation", "coverage.csv")
    designs <- if (!is.null(ctx$designs)) {
      lapply(ctx$designs, mi_design)
    } else if (ctx$mode == "quick") {
      lapply(names(imputation_quick), mi_design)
    } else {
      mi_designs()
    }
    rows <- list()
    for (design in designs) {
      plan <- imputation_plan(design, ctx)
      for (method in names(plan)[plan > 0]) {
        build <- method_build(method, ctx$libs)
        have <- read_coverage_store(store, design$name, method, build)
        todo <- setdiff(seq_len(plan[[method]]), have$rep)
        if (length(todo)) {
          ctx$log("imputation: %s on %s, %d replications", method, design$name, length(todo))
          out <- run_child(ctx, "coverage_job", list(design$name, method, todo, build, store),
                           label = sprintf("imputation-%s-%s", design$name, method))
          if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
          have <- rbind(have, out$rows)
        }
        rows[[length(rows) + 1L]] <- have[have$rep <= plan[[method]], ]
      }
    }
    res <- do.call(rbind, rows)
    if (is.null(store)) save_results(ctx, "imputation", res, name = paste0(ctx$mode, "-coverage"))
    detail <- coverage_detail(res, designs)
    dir.create(file.path(ctx$results, "imputation"), showWarnings = FALSE)
    writeLines(detail, file.path(ctx$results, "imputation", sprintf("%s-designs.md", ctx$mode)))

    # A study of chosen designs leaves the timing comparison out.
    timing_plan <- if (is.null(ctx$designs)) imputation_timing[[ctx$mode]]
    timing <- list()
    for (d in names(timing_plan)) {
      for (method in timing_plan[[d]]) {
        ctx$log("imputation: timing %s on %s", method, d)
        out <- run_child(ctx, "mi_timing_job", list(d, method),
                         label = sprintf("imputation-timing-%s-%s", d, method))
        if (inherits(out, "error")) stop(conditionMessage(out), call. = FALSE)
        timing[[length(timing) + 1L]] <- data.frame(data = d, method = method,
                                                    seconds = out$seconds, cpu = out$cpu,
                                                    peak_kb = out$tree_peak_kb)
      }
    }
    timing <- do.call(rbind, timing)
    if (length(timing)) save_results(ctx, "imputation", timing, name = paste0(ctx$mode, "-timing"))
    c(if (!is.null(ctx$designs)) {
        c(paste0("Designs run (`--designs`): ", paste(ctx$designs, collapse = ", "),
                 "; the other designs and the timing comparison were not run in this run, and",
                 " their last figures are in this file's history."), "")
      },
      # Some designs only: no figures for the README.
      drop_readme_markers(coverage_summary(res, designs), !is.null(ctx$designs)),
      if (ctx$mode == "quick") {
        paste("With 5 or 20 replications a coverage is known to within 5 to 10 points: the",
              "quick run shows that the study runs, not whether the goals are met.")
      }, "",
      paste("Per design and estimand (bias with its Monte Carlo SE, se/sd, fraction of missing",
            sprintf("information, seconds): `bench/results/imputation/%s-designs.md`", ctx$mode),
            "(not tracked)."),
      if (length(timing)) c("", timing_summary(timing)))
  }
)

# What the rows of a method depend on besides the design: the build of
# Quvera, or the version of the package that imputes.
method_build <- function(method, libs) {
  pkg <- switch(method, vorn_mi = , latent = , latent_cv = , copied = "Quvera",
                pmm = , polr = , polyreg = "mice",
                amelia = "Amelia",
                full = NA_character_)
  if (is.na(pkg)) return("")
  if (pkg == "Quvera") {
    desc <- utils::packageDescription("Quvera", lib.loc = libs)
    return(sprintf("Quvera %s built %s", desc$Version, sub(";.*", "", desc$Packaged)))
  }
  sprintf("%s %s", pkg, package_version_in(pkg, libs))
}

read_coverage_store <- function(store, design, method, build) {
  if (is.null(store) || !file.exists(store)) return(NULL)
  d <- utils::read.csv(store, stringsAsFactors = FALSE)
  d$note[is.na(d$note)] <- ""
  d$build[is.na(d$build)] <- ""
  d <- d[d$design == design & d$method == method & d$build == build, ]
  # A replication counts when all its estimands are there (a run killed
  # while appending leaves a partial one, which is run again).
  per_rep <- table(d$rep)
  complete <- as.integer(names(per_rep)[per_rep == max(c(0, per_rep))])
  d <- d[d$rep %in% complete, ]
  d[!duplicated(paste(d$rep, d$estimand)), ]
}

# In the child: replications `reps` of one method on one design, pooled;
# finished chunks of ten are appended to `store` when there is one.
coverage_job <- function(design_name, method, reps, build, store = NULL, m = 5L) {
  design <- mi_design(design_name)
  truth <- design$truth()
  info <- if (method != "full") mi_methods()[[method]]
  rows <- list()
  chunk <- list()
  for (r in reps) {
    set.seed(design$id * 1e7 + r)
    rd <- design$make()
    observed <- as.matrix(rd$data[, design$items])
    note <- ""
    seconds <- 0
    if (method == "full") {
      pooled <- pool_rows(list(design$analyse(rd$complete)), truth)
    } else {
      t0 <- proc.time()[["elapsed"]]
      out <- tryCatch(info$fn(rd$data, design$items, m = m,
                              seed = design$id * 1e7 + info$id * 1e5 + r),
                      error = function(e) e)
      seconds <- proc.time()[["elapsed"]] - t0
      if (inherits(out, "error")) {
        note <- paste("failed:", gsub("[\r\n]+", " ", conditionMessage(out)))
        pooled <- pool_rows(list(design$analyse(rd$complete)), truth)
        pooled[, setdiff(names(pooled), c("estimand", "truth"))] <- NA_real_
      } else {
        for (d in out) check_imputed(as.matrix(d[, design$items]), observed, method)
        if (!is.null(attr(out, "note"))) note <- attr(out, "note")
        pooled <- pool_rows(lapply(out, design$analyse), truth)
      }
    }
    chunk[[length(chunk) + 1L]] <- cbind(
      data.frame(design = design$name, method = method, rep = r,
                 m = if (method == "full") 1L else m, stringsAsFactors = FALSE),
      pooled,
      data.frame(seconds = seconds, missing_rate = mean(is.na(observed)), note = note,
                 build = build, stringsAsFactors = FALSE))
    if (length(chunk) == 10L || r == reps[length(reps)]) {
      block <- do.call(rbind, chunk)
      if (!is.null(store)) append_rows(block, store)
      rows[[length(rows) + 1L]] <- block
      chunk <- list()
    }
  }
  list(rows = do.call(rbind, rows))
}

# Imputed items: no cell left empty, observed cells as given, every value
# one that the item's respondents gave.
check_imputed <- function(imputed, observed, method) {
  seen <- !is.na(observed)
  ok <- !anyNA(imputed) && all(imputed[seen] == observed[seen]) &&
    all(vapply(seq_len(ncol(observed)), function(j) {
      all(imputed[, j] %in% observed[seen[, j], j])
    }, logical(1)))
  if (!ok) {
    stop(sprintf("%s gave imputations with %s", method,
                 "empty cells, changed answers or values no respondent gave"), call. = FALSE)
  }
}

# Appends to the store in the store's columns; a store that lacks some of
# the rows' columns is rewritten with them, left empty in its older rows.
append_rows <- function(rows, file) {
  dir.create(dirname(file), recursive = TRUE, showWarnings = FALSE)
  new <- !file.exists(file)
  fill <- function(d, cols) {
    for (col in setdiff(cols, names(d))) d[[col]] <- NA
    d[, cols]
  }
  if (!new) {
    header <- names(utils::read.csv(file, nrows = 1L, check.names = FALSE))
    if (all(names(rows) %in% header)) {
      rows <- fill(rows, header)
    } else {
      old <- utils::read.csv(file, stringsAsFactors = FALSE, check.names = FALSE)
      cols <- union(names(old), names(rows))
      rows <- rbind(fill(old, cols), fill(rows, cols))
      new <- TRUE
    }
  }
  utils::write.table(rows, file, sep = ",", row.names = FALSE, col.names = new, append = !new,
                     qmethod = "double")
}

coverage_method_order <- c("vorn_mi", "latent", "latent_cv", "pmm", "polyreg", "polr", "amelia",
                           "copied", "full")
coverage_labels <- c(vorn_mi = "vorn_mi", latent = "vorn_mi latent",
                     latent_cv = "vorn_mi latent, CV count", pmm = "mice pmm",
                     polyreg = "mice pmm + polyreg", polr = "mice polr", amelia = "Amelia",
                     copied = "one completion copied", full = "complete data")

# Per table group of designs: per estimand and method, coverage (%), mean
# |bias| over the designs (the signed bias when the group is one design)
# and mean width; under a group of one design, its missing share, vorn_mi's
# numbers of factors, the seconds per replication and the goal lines; then
# the goal lines' count.
coverage_summary <- function(res, designs) {
  groups <- unique(vapply(designs, `[[`, "", "group"))
  out <- paste("Coverage study, m = 5, nominal 95 % intervals (Rubin's rules, Barnard-Rubin df).",
               "Each cell: coverage in %, bias (mean absolute bias over the designs when a",
               "table holds several), mean interval width; replications per design in",
               "brackets. On a design whose data are the same in every replication (the",
               "truth is their complete-data analysis), the coverage is followed by that of",
               "the complete-data value by Q-bar +- t(m - 1) sqrt((1 + 1/m) B), after a slash.",
               "Tables of a column of categories add the coverage of 90 % intervals in",
               "parentheses (on fixed data, that of the complete-data value), and hold",
               "vorn_mi to mice pmm + polyreg (mice's default methods: pmm for the items,",
               "polyreg for the categories).")
  goals <- character(0)
  readme <- NULL
  for (g in groups) {
    members <- Filter(function(d) d$group == g, designs)
    names_g <- vapply(members, `[[`, "", "name")
    fixed <- any(vapply(members, function(d) isTRUE(d$fixed), logical(1)))
    with90 <- any(vapply(members, function(d) isTRUE(d$coverage90), logical(1)))
    reference <- members[[1]]$reference %||% "pmm"
    r <- res[res$design %in% names_g, ]
    methods <- intersect(coverage_method_order, unique(r$method))
    estimands <- unique(r$estimand)
    table <- data.frame(estimand = estimands, stringsAsFactors = FALSE)
    for (meth in methods) {
      table[[coverage_labels[[meth]]]] <- vapply(estimands, function(e) {
        per <- lapply(names_g, function(dn) {
          x <- r[r$design == dn & r$method == meth & r$estimand == e, ]
          if (nrow(x)) summarise_coverage(x)
        })
        per <- do.call(rbind, per)
        if (is.null(per)) return(NA_character_)
        reps <- paste(unique(per$reps), collapse = "/")
        cover <- sprintf("%.1f", stats::weighted.mean(per$coverage, per$reps))
        if (fixed && meth != "full") {
          cover <- sprintf("%s / %.1f", cover, stats::weighted.mean(per$coverage_com, per$reps))
        }
        if (with90) {
          # On a design of fixed data, that of the complete-data value.
          per90 <- if (fixed && meth != "full") per$coverage_com90 else per$coverage90
          cover <- sprintf("%s (%.1f)", cover, stats::weighted.mean(per90, per$reps))
        }
        bias <- if (length(names_g) == 1L) per$bias else mean(abs(per$bias))
        sprintf("%s, %.3f, %.3f [%s]", cover, bias, mean(per$width), reps)
      }, "")
    }
    out <- c(out, "", sprintf("**%s**: %s", g, paste(names_g, collapse = ", ")), "",
             md_table(table))
    # The README shows the first group's table.
    if (is.null(readme)) readme <- md_table(table)
    design_goals <- list()
    for (dn in names_g) {
      design_goals[[dn]] <- unlist(lapply(estimands, function(e) {
        line <- coverage_goals(r[r$design == dn & r$estimand == e, ], fixed, reference)
        if (!is.null(line)) sprintf("- %s: %s", e, line)
      }))
    }
    goals <- c(goals, unlist(design_goals))
    if (length(names_g) == 1L) {
      out <- c(out, "", design_run_line(r), "", design_goals[[1]])
    }
  }
  if (length(goals)) {
    n_not <- sum(grepl("NOT met", goals))
    clear <- sum(grepl("NOT met(?! \\(within noise\\))", goals, perl = TRUE))
    out <- c(out, "", paste(
      paste("Goals for vorn_mi (coverage 93-97 %; |bias| and width no larger than mice pmm's,",
            "or pmm + polyreg's with a column of categories):"),
      sprintf("%d of %d design x estimand lines meet every goal;", length(goals) - n_not,
              length(goals)),
      sprintf("%d more miss only within twice their Monte Carlo SE.", n_not - clear)))
  }
  c(out, "", readme_block(readme))
}

# One line on a design's runs (its rows of the store): the share of item
# cells missing, vorn_mi's numbers of factors and how often each, and each
# method's seconds per replication (imputations only).
design_run_line <- function(r) {
  per_rep <- r[!duplicated(paste(r$method, r$rep)), ]
  v <- per_rep[per_rep$method == "vorn_mi", ]
  counts <- table(sub("^nfactors ", "", v$note[grepl("^nfactors ", v$note)]))
  counts <- counts[order(as.integer(names(counts)))]
  imputing <- setdiff(intersect(coverage_method_order, unique(per_rep$method)), "full")
  seconds <- vapply(imputing, function(m) mean(per_rep$seconds[per_rep$method == m]), 0)
  factors <- if (length(counts)) {
    sprintf("; vorn_mi's factors: %s replications",
            paste(sprintf("%s in %d", names(counts), as.integer(counts)), collapse = ", "))
  }
  timed <- if (length(imputing)) {
    sprintf("; seconds per replication: %s",
            paste(sprintf("%s %.1f", coverage_labels[imputing], seconds), collapse = ", "))
  }
  paste0(sprintf("%.1f %% of the item cells missing", 100 * mean(per_rep$missing_rate)), factors,
         timed, ".")
}

# The full table per design, estimand and method, for the results folder.
coverage_detail <- function(res, designs) {
  out <- character(0)
  for (design in designs) {
    r <- res[res$design == design$name, ]
    if (!nrow(r)) next
    fixed <- isTRUE(design$fixed)
    out <- c(out, sprintf("## %s: %s", design$name, design$describe), "", design_run_line(r),
             "")
    rows <- list()
    for (e in unique(r$estimand)) {
      for (meth in intersect(coverage_method_order, unique(r$method))) {
        s <- summarise_coverage(r[r$method == meth & r$estimand == e, ])
        rows[[length(rows) + 1L]] <- data.frame(
          estimand = e, truth = sprintf("%.4f", r$truth[r$estimand == e][1]), method = meth,
          reps = s$reps, failed = s$failed, bias = sprintf("%.4f", s$bias),
          mcse = sprintf("%.4f", s$bias_se), cover = sprintf("%.1f", s$coverage),
          `cover 90` = sprintf("%.1f", if (fixed) s$coverage_com90 else s$coverage90),
          `cover com` = if (fixed) sprintf("%.1f", s$coverage_com) else NA,
          width = sprintf("%.4f", s$width),
          `se/sd` = if (is.finite(s$se_sd)) sprintf("%.2f", s$se_sd) else NA,
          fmi = sprintf("%.2f", s$fmi), sec = sprintf("%.2f", s$seconds), check.names = FALSE)
      }
    }
    table <- do.call(rbind, rows)
    if (!fixed) table$`cover com` <- NULL
    if (!isTRUE(design$coverage90)) table$`cover 90` <- NULL
    out <- c(out, md_table(table), "")
    for (e in unique(r$estimand)) {
      goal <- coverage_goals(r[r$estimand == e, ], fixed, design$reference %||% "pmm")
      if (!is.null(goal)) out <- c(out, sprintf("- %s: %s", e, goal))
    }
    out <- c(out, "")
  }
  out
}

# The data of the timing comparison as a user would give them.
mi_timing_data <- function(name) {
  switch(name,
         bfi25 = as.data.frame(data_bfi25()),
         sim4000x135 = as.data.frame(data_simulated()),
         `bfi25-ordered-1000` = as.data.frame(data_bfi25())[1:1000, ],
         stop(sprintf("unknown timing data '%s'", name), call. = FALSE))
}

# In the child: one method's m = 5 imputations, timed and checked.
mi_timing_job <- function(data_name, method, m = 5L) {
  data <- mi_timing_data(data_name)
  meth <- mi_methods()[[method]]
  r <- measure(meth$fn(data, names(data), m = m, seed = 1L), packages = meth$packages,
               key = method, warm = function() {
                 meth$fn(data[seq_len(min(300L, nrow(data))), , drop = FALSE], names(data),
                         m = 2L, seed = 1L)
               })
  for (d in r$value) check_imputed(as.matrix(d[, names(data)]), as.matrix(data), method)
  r$value <- NULL
  r
}

timing_summary <- function(timing) {
  out <- paste("Time of m = 5 imputations (mice: maxit = 5), each method in its own process,",
               "one run; peak MB of the process tree:")
  rows <- list()
  for (d in unique(timing$data)) {
    t <- timing[timing$data == d, ]
    v <- t[t$method == "vorn_mi", ]
    o <- t[t$method != "vorn_mi", ]
    limit <- if (o$method == "polr") 0.1 else 0.5
    ratio <- v$seconds / o$seconds
    rows[[length(rows) + 1L]] <- data.frame(
      data = d, `vorn_mi s (peak MB)` = sprintf("%.2f (%s)", v$seconds, fmt_mb(v$peak_kb)),
      mice = sprintf("%s %.2f s (%s)", o$method, o$seconds, fmt_mb(o$peak_kb)),
      ratio = fmt(ratio, 3),
      goal = sprintf("at most %g: %s", limit, if (ratio <= limit) "met" else "NOT met"),
      check.names = FALSE)
  }
  c(out, "", md_table(do.call(rbind, rows)))
}
