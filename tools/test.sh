#!/usr/bin/env bash
# Installs what is missing, builds the package tarball, installs it into a
# private library and runs the test suite. Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

lib="${QUVERA_LIB:-$PWD/.Rlib}"
build_dir="$(mktemp -d)"
trap 'rm -rf "$build_dir"' EXIT
mkdir -p "$lib"

(cd "$build_dir" && R CMD build --no-build-vignettes --no-manual "$OLDPWD" >build.log 2>&1) \
  || { cat "$build_dir/build.log"; exit 1; }
R CMD INSTALL --no-multiarch -l "$lib" "$build_dir"/Quvera_*.tar.gz >"$build_dir/install.log" 2>&1 \
  || { cat "$build_dir/install.log"; exit 1; }

R_LIBS="$lib" Rscript tools/run-tests.R
