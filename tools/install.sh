#!/usr/bin/env bash
# Builds the package tarball and installs it into the private library given
# as the first argument. Used by tools/test.sh and tools/demo.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

lib="$1"
build_dir="$(mktemp -d)"
trap 'rm -rf "$build_dir"' EXIT
mkdir -p "$lib"

(cd "$build_dir" && R CMD build --no-build-vignettes --no-manual "$OLDPWD" >build.log 2>&1) \
  || { cat "$build_dir/build.log"; exit 1; }
R CMD INSTALL --no-multiarch -l "$lib" "$build_dir"/Quvera_*.tar.gz >"$build_dir/install.log" 2>&1 \
  || { cat "$build_dir/install.log"; exit 1; }
