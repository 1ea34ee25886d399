#!/usr/bin/env bash
# Builds Quvera with AddressSanitizer and UndefinedBehaviorSanitizer into a
# private library and runs the whole test suite under them, the randomised
# bad-input test with QUVERA_FUZZ_CALLS random calls (default 5000). R itself
# is not instrumented, so the sanitizer runtimes of the compiler are preloaded.
# Any sanitizer report fails the run. Ends with the line
# "sanitizers: N passed, N failed, N skipped": the suite's tests, plus one for
# the absence of sanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/closing-line.sh

bash tools/setup.sh

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lib="${QUVERA_SANITIZER_LIB:-$work/lib}"
reports="$work/reports"
mkdir -p "$reports"

sanitizers="address,undefined,float-cast-overflow"
flags="-g -O1 -fsanitize=$sanitizers -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow"
cat >"$work/Makevars" <<MAKEVARS
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=$sanitizers
MAKEVARS
# The install's own load test would run without the preloaded runtimes.
R_MAKEVARS_USER="$work/Makevars" bash tools/install.sh "$lib" --no-test-load

# R leaks by design at exit, so leak detection stays off; reports go to files
# so that none is lost in the test output.
status=0
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
QUVERA_FUZZ_CALLS="${QUVERA_FUZZ_CALLS:-5000}" \
R_LIBS="$lib" Rscript tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
cat "$work/tests.log"

read -r passed failed skipped <<<"$(closing_counts "$work/tests.log")"
# A test process that died without its closing line counts as one failure.
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi

# Reports land in $reports, or in the test output where a runtime ignores
# log_path (the standalone UBSan runtime does).
if compgen -G "$reports/*" >/dev/null ||
   grep -qE 'runtime error:|ERROR: AddressSanitizer|SUMMARY: [A-Za-z]+Sanitizer' "$work/tests.log"; then
  echo "Sanitizer reports:"
  for f in "$reports"/*; do [ -e "$f" ] && { echo "== $f"; head -n 200 "$f"; }; done
  grep -E -A 12 'runtime error:|ERROR: AddressSanitizer' "$work/tests.log" | head -n 200 || true
  failed=$((failed + 1))
else
  echo "No sanitizer reports."
  passed=$((passed + 1))
fi
echo "sanitizers: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
