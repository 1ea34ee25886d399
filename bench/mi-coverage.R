# Coverage study of multiple imputation on simulated questionnaires with a
# known truth: vorn_mi() (when the package has it) against mice pmm, mice
# polr, Amelia, and one Quvera completion copied m times; m = 5 throughout.
# Per design x method x estimand: bias, coverage of the nominal 95 %
# interval, mean interval width, and seconds per replication.
#
#   R_LIBS=<lib> Rscript bench/mi-coverage.R [reps] [options]
#
#   reps                 replications per design and method (default 20)
#   --designs=a,b        designs by name (default all eight; see mi-designs.R)
#   --methods=a,b        among full, vorn_mi, pmm, polr, amelia, copied
#                        (default all; vorn_mi is skipped with a note while
#                        the package has none)
#   --cap=method:N,..    at most N replications of a method in every design,
#                        or of method@design, e.g. polr:200,pmm@z-p60-n2000:250
#   --polr-all           polr in every design (default: only the 12-item,
#                        500-respondent ones, as it is slow)
#   --chunk=N            replications per chunk appended to the csv (default 10)
#   --rerun=a,b          drop the stored rows of these methods (in the chosen
#                        designs) and run them again, e.g. after vorn_mi changed
#   --table              no new runs: only the table from the stored rows
#   --estimate           no new runs: the time the remaining runs would take,
#                        from the stored seconds per replication
#   --csv=FILE           raw rows, also the store that makes runs resumable
#                        (default bench/mi-coverage.csv)
#   --out=FILE           copy of the report (default bench/mi-coverage.out)
#   --merge=F1,F2        first add the rows of these csv files (from runs in
#                        parallel processes, each with its own --csv) to the
#                        store, skipping rows it already has
#
# Replication r of design d draws its data from seed d * 1e7 + r and method
# i imputes it from seed d * 1e7 + i * 1e5 + r, so every (design, method,
# replication) result is the same whichever others are run, in whatever
# order or chunks. Finished chunks are appended to the csv; a rerun skips
# what is there, so an interrupted study resumes, and vorn_mi can be added
# later without rerunning the baselines. "full" analyses the complete data
# before deletion (m = 1): it checks the truth and the complete-data
# standard errors. Pooling: Rubin's rules with Barnard-Rubin degrees of
# freedom (see mi-designs.R). Run from the package root.

source("bench/mi-designs.R")
source("bench/mi-methods.R")
source("bench/machine.R")

args <- commandArgs(trailingOnly = TRUE)
positional <- args[!startsWith(args, "--")]
if (length(positional) > 1L || (length(positional) == 1L && !grepl("^[0-9]+$", positional))) {
  stop("usage: Rscript bench/mi-coverage.R [reps] [--options]", call. = FALSE)
}
reps <- if (length(positional)) as.integer(positional) else 20L
opts <- parse_options(args[startsWith(args, "--")])
designs <- mi_designs()
design_names <- option_names(opts$designs, designs$name, "design")
designs <- designs[designs$name %in% design_names, ]
all_methods <- c("full", names(mi_methods()))
method_names <- option_names(opts$methods, all_methods, "method")
chunk <- if (is.null(opts$chunk)) 10L else as.integer(opts$chunk)
csv_file <- if (is.null(opts$csv)) "bench/mi-coverage.csv" else opts$csv
out_file <- if (is.null(opts$out)) "bench/mi-coverage.out" else opts$out
m <- 5L
method_id <- c(full = 0L, vorn_mi = 1L, pmm = 2L, polr = 3L, amelia = 4L, copied = 5L)
# Fork-free runs: one R process at a time on the shared machine.
options(mc.cores = 1L)

caps <- list()
if (!is.null(opts$cap)) {
  for (item in strsplit(opts$cap, ",", fixed = TRUE)[[1]]) {
    kv <- strsplit(item, ":", fixed = TRUE)[[1]]
    if (length(kv) != 2L || !grepl("^[0-9]+$", kv[2])) stop(sprintf("bad --cap '%s'", item), call. = FALSE)
    caps[[kv[1]]] <- as.integer(kv[2])
  }
}

# Replications of a method in a design: reps, the cap, and polr's restriction.
planned_reps <- function(method, design) {
  if (method == "polr" && !isTRUE(opts[["polr-all"]]) && !(design$p == 12L && design$n == 500L)) {
    return(0L)
  }
  cap <- caps[[paste0(method, "@", design$name)]]
  if (is.null(cap)) cap <- caps[[method]]
  min(reps, if (is.null(cap)) reps else cap)
}

read_store <- function() {
  if (!file.exists(csv_file)) return(NULL)
  d <- utils::read.csv(csv_file, stringsAsFactors = FALSE)
  # A replication counts when all its estimands are there (a run killed
  # while appending leaves a partial one, which is run again).
  key <- paste(d$design, d$method, d$rep)
  complete_keys <- names(which(table(key) >= length(mi_estimands)))
  d <- d[key %in% complete_keys, ]
  d[!duplicated(paste(d$design, d$method, d$rep, d$estimand)), ]
}

append_store <- function(rows) append_store_to(rows, csv_file)

append_store_to <- function(rows, csv_file) {
  new <- !file.exists(csv_file)
  utils::write.table(rows, csv_file, sep = ",", row.names = FALSE, col.names = new,
                     append = !new, qmethod = "double")
}

if (!is.null(opts$merge)) {
  for (f in strsplit(opts$merge, ",", fixed = TRUE)[[1]]) {
    extra <- utils::read.csv(f, stringsAsFactors = FALSE)
    for (col in c("note", "quvera")) extra[[col]] <- ifelse(is.na(extra[[col]]), "", extra[[col]])
    have <- if (file.exists(csv_file)) utils::read.csv(csv_file, stringsAsFactors = FALSE) else NULL
    key <- function(d) paste(d$design, d$method, d$rep, d$estimand)
    extra <- extra[!key(extra) %in% key(have), ]
    if (nrow(extra)) append_store_to(extra[, if (is.null(have)) names(extra) else names(have)], csv_file)
    cat(sprintf("merged %d rows from %s\n", nrow(extra), f))
  }
}
store <- read_store()
if (!is.null(opts$rerun) && !is.null(store)) {
  rerun <- option_names(opts$rerun, all_methods, "method")
  store <- store[!(store$method %in% rerun & store$design %in% designs$name), ]
  utils::write.csv(store, csv_file, row.names = FALSE)
}

quvera_label <- function() {
  v <- tryCatch(as.character(utils::packageVersion("Quvera")), error = function(e) NA)
  commit <- tryCatch(suppressWarnings(system("git rev-parse --short HEAD", intern = TRUE,
                                             ignore.stderr = TRUE)), error = function(e) "")
  paste0(v, if (length(commit) == 1L) paste0("@", commit) else "")
}

# The rows of one method on one replication: pooled results per estimand.
pool_rows <- function(analyses, truth) {
  do.call(rbind, lapply(mi_estimands, function(e) {
    a <- do.call(rbind, lapply(analyses, function(x) x[x$estimand == e, ]))
    r <- rubin_pool(a$est, a$var, a$df_com[1])
    tr <- truth$truth[truth$estimand == e]
    lo <- mi_natural(e, r[["lower"]])
    hi <- mi_natural(e, r[["upper"]])
    # alpha's back-transform 1 - exp() reverses the order of the bounds.
    data.frame(estimand = e, truth = tr, estimate = mi_natural(e, r[["qbar"]]),
               lower = min(lo, hi), upper = max(lo, hi), qbar = r[["qbar"]],
               ubar = r[["ubar"]], b = r[["b"]], t = r[["t"]], df = r[["df"]],
               lambda = r[["lambda"]], stringsAsFactors = FALSE)
  }))
}

failed_rows <- function(truth) {
  data.frame(estimand = mi_estimands, truth = truth$truth, estimate = NA_real_,
             lower = NA_real_, upper = NA_real_, qbar = NA_real_, ubar = NA_real_,
             b = NA_real_, t = NA_real_, df = NA_real_, lambda = NA_real_)
}

run_method <- function(method, data, rep_data, pop, truth, seed) {
  if (method == "full") {
    return(list(rows = pool_rows(list(mi_analyse(rep_data$x, rep_data$z, pop)), truth),
                seconds = 0, note = ""))
  }
  t0 <- proc.time()[["elapsed"]]
  out <- tryCatch(mi_methods()[[method]]$fn(data, m = m, seed = seed), error = function(e) e)
  secs <- proc.time()[["elapsed"]] - t0
  if (inherits(out, "error")) {
    return(list(rows = failed_rows(truth), seconds = secs,
                note = paste("failed:", gsub("[\r\n]+", " ", conditionMessage(out)))))
  }
  items <- pop$names
  analyses <- lapply(out, function(d) {
    x <- as.matrix(d[, items])
    if (anyNA(x)) stop(sprintf("%s left %d cells empty", method, sum(is.na(x))), call. = FALSE)
    mi_analyse(x, d$z, pop)
  })
  note <- if (!is.null(attr(out, "empri")) && attr(out, "empri") > 0) {
    sprintf("ridge prior %g", attr(out, "empri"))
  } else ""
  list(rows = pool_rows(analyses, truth), seconds = secs, note = note)
}

# --- Runs ---------------------------------------------------------------------------

avail <- mi_methods()
skipped <- character(0)
for (meth in intersect(method_names, names(avail))) {
  if (!avail[[meth]]$available) skipped <- c(skipped, sprintf("%s (%s)", meth, avail[[meth]]$why))
}
runnable <- setdiff(method_names, sub(" .*", "", skipped))

done_reps <- function(design, method) {
  if (is.null(store)) return(integer(0))
  unique(store$rep[store$design == design & store$method == method])
}

todo <- list()
for (i in seq_len(nrow(designs))) {
  dz <- designs[i, ]
  for (meth in runnable) {
    want <- seq_len(planned_reps(meth, dz))
    left <- setdiff(want, done_reps(dz$name, meth))
    if (length(left)) todo[[length(todo) + 1L]] <- data.frame(design = dz$name, method = meth, rep = left)
  }
}
todo <- if (length(todo)) do.call(rbind, todo) else data.frame(design = character(0), method = character(0), rep = integer(0))

seconds_per_rep <- function() {
  if (is.null(store)) return(NULL)
  s <- store[store$estimand == mi_estimands[1], ]
  stats::aggregate(seconds ~ design + method, data = s, FUN = mean)
}

estimate_left <- function(todo) {
  spr <- seconds_per_rep()
  if (!nrow(todo)) return(list(total = 0, unknown = character(0)))
  count <- stats::aggregate(rep ~ design + method, data = todo, FUN = length)
  count$sec <- NA_real_
  if (!is.null(spr)) {
    key <- paste(spr$design, spr$method)
    count$sec <- spr$seconds[match(paste(count$design, count$method), key)]
  }
  count$sec[count$method == "full"] <- 0
  list(total = sum(count$rep * count$sec, na.rm = TRUE), table = count,
       unknown = paste(count$design, count$method)[is.na(count$sec)])
}

if (isTRUE(opts$estimate)) {
  e <- estimate_left(todo)
  if (nrow(todo)) {
    tab <- e$table
    tab$hours <- round(tab$rep * tab$sec / 3600, 2)
    print(tab[order(tab$design, tab$method), ], row.names = FALSE)
  }
  cat(sprintf("\nRemaining for %d replications: %.1f hours of one core (from the stored seconds per replication)%s\n",
              reps, e$total / 3600,
              if (length(e$unknown)) sprintf("; no timing yet for: %s", paste(e$unknown, collapse = ", ")) else ""))
  quit(save = "no")
}

if (!isTRUE(opts$table) && nrow(todo)) {
  cat(sprintf("%d method-replications to run over %d designs; skipped: %s\n", nrow(todo),
              length(unique(todo$design)), if (length(skipped)) paste(skipped, collapse = "; ") else "none"))
  label <- quvera_label()
  started <- proc.time()[["elapsed"]]
  for (i in seq_len(nrow(designs))) {
    dz <- designs[i, ]
    mine <- todo[todo$design == dz$name, ]
    if (!nrow(mine)) next
    pop <- mi_population(dz$p)
    miss <- mi_missingness(pop, dz$mechanism)
    truth <- mi_truth(dz$p)
    reps_here <- sort(unique(mine$rep))
    for (block in split(reps_here, (seq_along(reps_here) - 1L) %/% chunk)) {
      rows <- list()
      for (r in block) {
        set.seed(dz$id * 1e7 + r)
        rd <- mi_replicate(pop, miss, dz$n)
        missing_rate <- mean(is.na(as.matrix(rd$data[, pop$names])))
        for (meth in mine$method[mine$rep == r]) {
          res <- run_method(meth, rd$data, rd, pop, truth, seed = dz$id * 1e7 + method_id[[meth]] * 1e5 + r)
          if (nzchar(res$note)) cat(sprintf("  %s %s rep %d: %s\n", dz$name, meth, r, res$note))
          rows[[length(rows) + 1L]] <- cbind(
            data.frame(design = dz$name, mechanism = dz$mechanism, p = dz$p, n = dz$n,
                       method = meth, rep = r, m = if (meth == "full") 1L else m,
                       stringsAsFactors = FALSE),
            res$rows,
            data.frame(seconds = res$seconds, missing_rate = missing_rate, note = res$note,
                       quvera = if (meth %in% c("vorn_mi", "copied")) label else "",
                       stringsAsFactors = FALSE))
        }
      }
      rows <- do.call(rbind, rows)
      append_store(rows)
      store <- rbind(store, rows[, names(rows)])
      todo <- todo[!(todo$design == dz$name & todo$rep %in% block), ]
      left <- estimate_left(todo)
      cat(sprintf("[%s] %s reps %d-%d done (%s); %.0f s so far, about %.0f s left%s\n",
                  format(Sys.time(), "%H:%M:%S"), dz$name, min(block), max(block),
                  paste(sprintf("%s %.1f s", unique(rows$method),
                                tapply(rows$seconds, rows$method, mean)[unique(rows$method)]),
                        collapse = ", "),
                  proc.time()[["elapsed"]] - started, left$total,
                  if (length(left$unknown)) " (+ designs not timed yet)" else ""))
    }
  }
}

# --- Table --------------------------------------------------------------------------

store <- read_store()
if (is.null(store)) stop("no stored results", call. = FALSE)
store <- store[store$design %in% designs$name & store$method %in% method_names, ]
store <- store[store$rep <= reps, ]

summarise <- function(d) {
  ok <- !is.na(d$estimate)
  e <- d[ok, ]
  nat_sd <- if (nrow(e) > 1L) stats::sd(e$estimate) else NA
  data.frame(reps = nrow(e), failed = sum(!ok),
             bias = mean(e$estimate - e$truth),
             bias_se = nat_sd / sqrt(nrow(e)),
             coverage = 100 * mean(e$lower <= e$truth & e$truth <= e$upper),
             width = mean(e$upper - e$lower),
             se_sd = mean(sqrt(e$t)) / stats::sd(e$qbar),
             fmi = mean(e$lambda),
             seconds = mean(d$seconds[d$estimand == d$estimand[1]]))
}

sink(out_file, split = TRUE)
cat("Multiple-imputation coverage study: m = 5, nominal 95 % intervals\n")
cat(machine_lines(), sep = "\n")
cat(sprintf("Replications asked: %d per design and method (polr only on the 12-item, 500-respondent designs%s)\n",
            reps, if (length(caps)) sprintf("; caps %s", paste(names(caps), unlist(caps), sep = ":", collapse = ", ")) else ""))
if (length(skipped)) cat(sprintf("Skipped: %s\n", paste(skipped, collapse = "; ")))
cat("Pooling: Rubin's rules, Barnard-Rubin df, t interval; cor_sums on Fisher's z and alpha1 on\n",
    "log(1 - alpha), transformed back. 'full' is the complete data before deletion (m = 1).\n",
    "bias = mean(estimate - truth) on the natural scale (mcse: its Monte Carlo SE); cover = % of\n",
    "intervals holding the truth; width = mean interval width (natural scale); se/sd = mean pooled\n",
    "SE / SD of the pooled estimates (pooling scale); fmi = mean (1 + 1/m) B / T; sec = seconds\n",
    "per replication of the imputation.\n", sep = "")

# "met", or "NOT met" with "(within noise)" when the miss is below twice
# its Monte Carlo SE.
goal_verdict <- function(miss, se) {
  if (miss <= 0) return("met")
  if (is.finite(se) && miss < 2 * se) "NOT met (within noise)" else "NOT met"
}

# Monte Carlo SE of |bias of vorn_mi| - |bias of pmm| from the replications
# both ran: with biases of the same sign it is the SE of the paired
# difference of estimates, with opposite signs that of their sum.
paired_excess_se <- function(d, estimand, bias_v, bias_p) {
  v <- d[d$method == "vorn_mi" & d$estimand == estimand & !is.na(d$estimate), ]
  p <- d[d$method == "pmm" & d$estimand == estimand & !is.na(d$estimate), ]
  both <- merge(v[c("rep", "estimate")], p[c("rep", "estimate")], by = "rep")
  if (nrow(both) < 2L) return(NA_real_)
  sign_product <- sign(bias_v) * sign(bias_p)
  stats::sd(both$estimate.x - sign_product * both$estimate.y) / sqrt(nrow(both))
}

order_m <- intersect(all_methods, unique(store$method))
goal_lines <- character(0)
for (i in seq_len(nrow(designs))) {
  dz <- designs[i, ]
  d <- store[store$design == dz$name, ]
  if (!nrow(d)) next
  rate <- mean(d$missing_rate[d$estimand == mi_estimands[1]])
  cat(sprintf("\n== %s: %s-driven MAR, %d items, %d respondents, %.1f %% of the item cells missing ==\n",
              dz$name, dz$mechanism, dz$p, dz$n, 100 * rate))
  cat(sprintf("  %-9s %-8s %5s %9s %8s %6s %8s %6s %5s %7s\n", "estimand", "method", "reps",
              "bias", "mcse", "cover", "width", "se/sd", "fmi", "sec"))
  for (e in mi_estimands) {
    tr <- d$truth[d$estimand == e][1]
    cat(sprintf("  %s (truth %.4f)\n", e, tr))
    s <- list()
    for (meth in intersect(order_m, unique(d$method))) {
      x <- d[d$method == meth & d$estimand == e, ]
      s[[meth]] <- summarise(x)
      with(s[[meth]], cat(sprintf("  %-9s %-8s %5d %9.4f %8.4f %6.1f %8.4f %6.2f %5.2f %7.2f%s\n", "", meth,
                                  reps, bias, bias_se, coverage, width, se_sd, fmi, seconds,
                                  if (failed > 0) sprintf("  (%d failed)", failed) else "")))
    }
    if (!is.null(s$vorn_mi)) {
      v <- s$vorn_mi
      # A miss is marked "(within noise)" when it is smaller than twice its
      # Monte Carlo SE: coverage's binomial SE at 95 %; for the bias, the SE
      # of the excess |bias| over pmm's, paired over the replications both
      # methods ran on the same data sets.
      cover_se <- 100 * sqrt(0.95 * 0.05 / v$reps)
      cover_miss <- max(93 - v$coverage, v$coverage - 97, 0)
      g <- c(sprintf("coverage %.1f %% in [93, 97]: %s", v$coverage,
                     goal_verdict(cover_miss, cover_se)))
      if (!is.null(s$pmm)) {
        bias_excess <- max(abs(v$bias) - abs(s$pmm$bias), 0)
        g <- c(g, sprintf("|bias| %.4f <= pmm's %.4f: %s", abs(v$bias), abs(s$pmm$bias),
                          goal_verdict(bias_excess, paired_excess_se(d, e, v$bias, s$pmm$bias))),
               sprintf("width %.4f <= pmm's %.4f: %s", v$width, s$pmm$width,
                       if (v$width <= s$pmm$width) "met" else "NOT met"))
      }
      goal_lines <- c(goal_lines, sprintf("%s %s: %s", dz$name, e, paste(g, collapse = "; ")))
    }
  }
}
cat("\n== Goals for vorn_mi (coverage 93-97 %; |bias| and width no larger than mice pmm's) ==\n")
if (length(goal_lines)) {
  cat(paste0("  ", goal_lines), sep = "\n")
  n_not <- sum(grepl("NOT met", goal_lines))
  clear <- grepl("NOT met(?! \\(within noise\\))", goal_lines, perl = TRUE)
  cat(sprintf("  %d of %d design x estimand lines meet every goal; %d more miss only within noise\n",
              length(goal_lines) - n_not, length(goal_lines), n_not - sum(clear)))
} else {
  cat("  no vorn_mi results yet\n")
}
sink()
