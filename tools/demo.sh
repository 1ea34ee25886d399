#!/usr/bin/env bash
# Installs what is missing, builds and installs Quvera into a private
# library, completes the bundled bfi25 data with 10% of the answers held out,
# prints the held-out error beside two baselines and writes the
# cross-validation curve to a PNG file (default quvera-cv.png).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
lib="${QUVERA_LIB:-$PWD/.Rlib}"
bash tools/install.sh "$lib"
R_LIBS="$lib" Rscript tools/demo.R "${1:-quvera-cv.png}"
