#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck (R -d valgrind) against a
# private install of Quvera, with QUVERA_FUZZ_CALLS random bad-input calls
# (default 50; every bad value of every argument is tried once regardless).
# QUVERA_TEST_FILTER limits the run to matching test files (CI runs the
# robustness files only). Fails when memcheck reports an error or definitely
# lost bytes whose stack passes through Quvera; findings inside R or its
# libraries alone are counted apart. Ends with the line
# "valgrind: N passed, N failed, N skipped": the tests, plus one for a clean
# memcheck report.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/closing-line.sh

bash tools/setup.sh valgrind

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lib="$work/lib"
bash tools/install.sh "$lib"

log="$work/memcheck.log"
status=0
QUVERA_FUZZ_CALLS="${QUVERA_FUZZ_CALLS:-50}" R_LIBS="$lib" \
  R -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --num-callers=40 --log-file=$log" \
  --vanilla --no-echo -f tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
cat "$work/tests.log"
read -r passed failed skipped <<<"$(closing_counts "$work/tests.log")"
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi

# memcheck writes one block per finding, from its headline to a line with
# only the process id; a block is ours when its stack mentions Quvera.
blocks() {
  awk -v kind="$1" '
    !inblock && /^==[0-9]+== [^ ]/ && $0 ~ kind { inblock = 1; block = $0; next }
    inblock && /^==[0-9]+== *$/ { if (block ~ /Quvera/) ours++; else theirs++; inblock = 0; next }
    inblock { block = block "\n" $0 }
    END { print ours + 0, theirs + 0 }' "$log"
}
read -r our_errors other_errors <<<"$(blocks 'Invalid (read|write|free)|Conditional jump|uninitialised|Mismatched free|overlap|Syscall param')"
read -r our_leaks other_leaks <<<"$(blocks 'definitely lost in loss record')"

grep -E 'ERROR SUMMARY|definitely lost:' "$log" || true
echo "memcheck reports through Quvera: $our_errors errors, $our_leaks definitely lost"
echo "memcheck reports in R or its libraries alone: $other_errors errors, $other_leaks definitely lost"
if [ "$our_errors" -eq 0 ] && [ "$our_leaks" -eq 0 ]; then
  passed=$((passed + 1))
else
  kept="${QUVERA_VALGRIND_LOG:-$(mktemp -t quvera-memcheck.XXXXXX.log)}"
  cp "$log" "$kept"
  echo "Full memcheck log: $kept"
  failed=$((failed + 1))
fi
echo "valgrind: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
