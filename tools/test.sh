#!/usr/bin/env bash
# Installs what is missing, builds the package tarball, installs it into a
# private library and runs the test suite. Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

lib="${QUVERA_LIB:-$PWD/.Rlib}"
bash tools/install.sh "$lib"
R_LIBS="$lib" Rscript tools/run-tests.R
