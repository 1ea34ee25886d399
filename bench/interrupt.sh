#!/bin/bash
# What Ctrl-C does to vorn_cv() while its folds run in forked workers: an
# interactive R session fits a 10,000 x 150 questionnaire (2 workers); once
# the workers are up, the session gets SIGINT, as a terminal's Ctrl-C sends
# it. Reports how long the workers outlived the interrupt (polled every
# 0.1 s) and whether the session went on to its next command.
#   R_LIBS=<lib> bash bench/interrupt.sh [OUTFILE]     (default bench/interrupt.out)
# Run from the package root (Linux: uses pgrep).
set -u
out=${1:-bench/interrupt.out}
log=$(mktemp)
script=$(mktemp --suffix=.R)
trap 'rm -f "$log" "$script"' EXIT

cat > "$script" <<'EOF'
src <- readLines("bench/scale.R")
eval(parse(text = src[grep("^simulate_planned", src):(grep("^vm_kb", src) - 1)]))
library(Quvera)
x <- simulate_planned(10000, 150, 0.6)
cv <- vorn_cv(x, control = vorn_control(progress = FALSE, cores = 2))
EOF

{ cat "$script"; sleep 15; echo 'cat("NEXT COMMAND RAN; workers left:", length(parallel:::children()), "\n")'; echo 'q("no")'; } |
  R --interactive --no-save -q > "$log" 2>&1 &
pipeline=$!

session=""
for _ in $(seq 1 600); do
  session=$(pgrep -f "exec/R --interactive --no-save -q" | sort -n | head -1)
  if [ -n "$session" ] && [ "$(pgrep -P "$session" | wc -l)" -ge 2 ]; then break; fi
  sleep 0.1
done
workers=$(pgrep -P "$session" | tr '\n' ' ')
sleep 2
kill -INT "$session"
sent=$(date +%s.%N)
gone=""
for _ in $(seq 1 100); do
  if [ -z "$(pgrep -P "$session")" ]; then gone=$(date +%s.%N); break; fi
  sleep 0.1
done
wait "$pipeline"

{
  echo "Ctrl-C during vorn_cv() folds in forked workers (10,000 x 150, cores = 2)"
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(R --version | head -1)"
  echo "Workers before the interrupt: $workers"
  if [ -n "$gone" ]; then
    awk -v a="$sent" -v b="$gone" 'BEGIN { printf "Workers gone %.1f s after SIGINT (polled every 0.1 s)\n", b - a }'
  else
    echo "Workers still running 10 s after SIGINT"
  fi
  grep -q "NEXT COMMAND RAN" "$log" && grep "NEXT COMMAND RAN" "$log" | tail -1 ||
    echo "The session did not run its next command"
} | tee "$out"
