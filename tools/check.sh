#!/usr/bin/env bash
# Builds the package tarball, articles included, in a folder of its own and
# runs R CMD check --as-cran on it, PDF manual included; ends with the
# check's status line. The folder (default: a new temporary one) is kept,
# with the check's logs in Quvera.Rcheck/.
#
#   bash tools/check.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

# LaTeX for the manual, qpdf and tidy for the checks of PDF and HTML files,
# pandoc for the articles.
bash tools/setup.sh \
  pdflatex=texlive-latex-base,texlive-latex-recommended,texlive-fonts-recommended \
  qpdf tidy pandoc
out="${1:-$(mktemp -d)}"
mkdir -p "$out"
src="$PWD"
cd "$out"
rm -rf Quvera.Rcheck Quvera_*.tar.gz
R CMD build "$src" >build.log 2>&1 || { cat build.log; exit 1; }

# Two checks ask the network, which a build machine may not reach: CRAN's
# index of packages (the incoming checks) and a time server (the clock that
# files dated in the future are found by; the machine's own clock serves).
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
# The manual's typewriter font: Inconsolata where TeX has it (Debian's
# texlive-fonts-extra, 500 MB), else Courier.
if ! kpsewhich zi4.sty >/dev/null && ! kpsewhich inconsolata.sty >/dev/null; then
  export R_RD4PDF="${R_RD4PDF:-times,hyper}"
fi
echo "Checking $out/$(ls Quvera_*.tar.gz)"
R CMD check --as-cran Quvera_*.tar.gz
