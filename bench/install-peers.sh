#!/usr/bin/env bash
# Installs the benchmark's comparison packages (softImpute, missMDA, mice,
# Amelia, mdgc, missRanger, psych, psychTools, lavaan) and what the runner
# needs (callr, ps) into a private library, by package name from the
# machine's configured CRAN repository; Debian's builds of a few
# dependencies that only serve the build come first when run as root.
# Skips what is installed already; names every package it could not
# install and why. Usage, from anywhere:
#   bash bench/install-peers.sh [<peer-lib>]
# The library: the argument, else $QUVERA_PEERLIB, else bench/peerlib
# (ignored by git), which the runner finds by default.
set -euo pipefail
bench="$(cd "$(dirname "$0")" && pwd)"
lib="${1:-${QUVERA_PEERLIB:-$bench/peerlib}}"
mkdir -p "$lib"

# Header-only or plain dependencies that Debian ships built: faster than
# compiling them on a small machine. A failure here is not fatal: CRAN's
# builds of the same packages follow in the R step.
helpers=(r-cran-callr r-cran-ps r-cran-bh r-cran-fnn r-cran-foreach r-cran-iterators
         r-cran-doparallel r-cran-rcppeigen r-cran-rcpparmadillo)
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  missing=()
  for p in "${helpers[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "install-peers: Debian packages ${missing[*]}"
    (apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 &&
        apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1; }) ||
      echo "install-peers: apt-get could not install ${missing[*]}; CRAN's builds follow"
  fi
fi

Rscript "$bench/install-peers.R" "$lib"
