#!/usr/bin/env bash
# Builds the package tarball and installs it into the library named by the
# first argument; further arguments go to R CMD INSTALL. Compiler flags can
# be set through R_MAKEVARS_USER. Used by the test, demo, sanitizer and
# valgrind scripts.
set -euo pipefail
cd "$(dirname "$0")/.."

lib="$1"
build_dir="$(mktemp -d)"
trap 'rm -rf "$build_dir"' EXIT
mkdir -p "$lib"

(cd "$build_dir" && R CMD build --no-build-vignettes --no-manual "$OLDPWD" >build.log 2>&1) \
  || { cat "$build_dir/build.log"; exit 1; }
R CMD INSTALL --no-multiarch "${@:2}" -l "$lib" "$build_dir"/Quvera_*.tar.gz >"$build_dir/install.log" 2>&1 \
  || { cat "$build_dir/install.log"; exit 1; }
