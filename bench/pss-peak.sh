#!/bin/bash
# Peak memory of a process tree: every 0.2 s, the proportional set size (Pss:
# shared pages split among the processes sharing them, so forked workers'
# copy-on-write pages count once) summed over the process and all its
# descendants; the largest sum so far, in kB, is kept in the output file.
# Spikes shorter than the interval are missed.
#   bash bench/pss-peak.sh PID OUTFILE &
root=$1
out=$2
peak=0
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
while kill -0 "$root" 2>/dev/null; do
  total=0
  for pid in "$root" $(descendants "$root"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  if [ "$total" -gt "$peak" ]; then
    peak=$total
    echo "$peak" > "$out"
  fi
  sleep 0.2
done
