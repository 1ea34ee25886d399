#!/usr/bin/env bash
# Installs the Debian packages that building, testing and checking Quvera need,
# when any of them is missing, and any further packages named as arguments
# (tools/valgrind.sh asks for valgrind). Needs root (or sudo) on Debian 12.
# The sanitizer runtimes come with gcc, which r-base-dev brings.
set -euo pipefail

packages=(
  r-base-dev
  r-cran-rcpp
  r-cran-rcpparmadillo
  r-cran-rcppeigen
  r-cran-rspectra
  r-cran-testthat
  r-cran-roxygen2
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
