#!/usr/bin/env bash
# Makes sure that what building, testing and checking Quvera needs is there:
# R with a working C++ compiler, and the R packages below. Further arguments
# name programs that must be on PATH as well (tools/valgrind.sh asks for
# valgrind); each comes from the Debian package of the same name, or from
# those named after it: pdflatex=texlive-latex-base,texlive-fonts-recommended.
#
# R itself is asked what it has, so an R built elsewhere or packages in a user
# library count as present; then nothing is installed and nothing needs root.
# Only what is missing is installed, with apt-get (Debian 12; root or sudo).
# Without apt-get, a missing piece is an error that names it.
set -euo pipefail

# The build and the tests; mice, tidyr, haven and tibble for the tests of
# living beside them, future and future.apply for the tests of parallel
# plans, progressr for the test of progress reports (those tests are
# skipped without them); knitr, rmarkdown (with pandoc, below), psych and
# lavaan for the articles that R CMD build makes.
r_packages=(Rcpp RcppArmadillo testthat roxygen2 mice tidyr haven tibble future future.apply progressr
            knitr rmarkdown psych lavaan)
# Developer tools name further R packages they need here (tools/site-check.sh:
# pkgdown), separated by spaces.
read -r -a extra_r_packages <<<"${QUVERA_SETUP_R_PACKAGES:-}"
r_packages+=(${extra_r_packages[@]+"${extra_r_packages[@]}"})
programs=(pandoc "$@")

# Fills `missing` with what is absent (as people name it) and `debs` with the
# Debian packages that provide it.
find_missing() {
  missing=()
  debs=()
  local compiler
  compiler="$(command -v R >/dev/null && R CMD config CXX 2>/dev/null || true)"
  if ! command -v R >/dev/null; then
    missing+=("R")
    debs+=(r-base-dev)
  elif [ -z "$compiler" ] || ! command -v "${compiler%% *}" >/dev/null ||
       ! command -v make >/dev/null; then
    missing+=("the C++ compiler and make that R CMD INSTALL uses (R CMD config CXX)")
    debs+=(r-base-dev)
  fi

  local absent=()
  if command -v Rscript >/dev/null; then
    # One R process for all packages keeps the all-present case quick. The
    # packages whose headers alone the build uses count as present when R finds
    # their include directory: loading them would take seconds. R runs as the scripts run it, profile included, since that
    # may set the library paths; the marker keeps anything a profile prints
    # out of the answer.
    mapfile -t absent < <(
      { Rscript -e '
          headers_only <- "RcppArmadillo"
          for (p in commandArgs(TRUE)) {
            present <- if (p %in% headers_only) {
              nzchar(system.file("include", package = p))
            } else {
              suppressWarnings(requireNamespace(p, quietly = TRUE))
            }
            if (!present) cat("missing:", p, "\n")
          }' "${r_packages[@]}" 2>/dev/null || printf 'missing: %s\n' "${r_packages[@]}"; } |
        sed -n 's/^missing: \([^ ]*\) *$/\1/p')
  else
    absent=("${r_packages[@]}")
  fi
  local p
  for p in "${absent[@]}"; do
    [ -n "$p" ] || continue
    missing+=("R package $p")
    debs+=("r-cran-${p,,}")
  done

  # PROGRAM or PROGRAM=DEB,DEB...: the Debian packages that bring it.
  local program provided
  for p in ${programs[@]+"${programs[@]}"}; do
    program="${p%%=*}"
    provided="${p#*=}"
    command -v "$program" >/dev/null || { missing+=("$program"); debs+=(${provided//,/ }); }
  done

  # On Debian, the optimised BLAS and LAPACK: R picks them up through the
  # alternatives system, and the fits run two to three times faster than on
  # the reference BLAS. Elsewhere R's own choice of BLAS stands.
  if command -v dpkg-query >/dev/null &&
     ! dpkg-query -W -f='${Status}' libopenblas0-pthread 2>/dev/null | grep -q "install ok installed"; then
    missing+=("OpenBLAS (libopenblas0-pthread)")
    debs+=(libopenblas0-pthread)
  fi
}

find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

say_missing() {
  local list
  list="$(printf '%s, ' "${missing[@]}")"
  echo "tools/setup.sh: missing: ${list%, }" >&2
}

if ! command -v apt-get >/dev/null; then
  say_missing
  echo "There is no apt-get here to install them (on Debian they come with ${debs[*]})." \
       "Install them so that the R on PATH finds them, then run again." >&2
  exit 1
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    say_missing
    echo "Installing ${debs[*]} with apt-get needs root, and there is no sudo." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
mapfile -t debs < <(printf '%s\n' "${debs[@]}" | sort -u)
echo "Installing: ${debs[*]}"
${sudo_cmd[@]+"${sudo_cmd[@]}"} apt-get update -qq
DEBIAN_FRONTEND=noninteractive ${sudo_cmd[@]+"${sudo_cmd[@]}"} apt-get install -y -qq --no-install-recommends "${debs[@]}"

# Debian's packages go to Debian's R; an R from elsewhere earlier on PATH may
# not see them.
find_missing
if [ ${#missing[@]} -ne 0 ]; then
  say_missing
  echo "They are still missing after apt-get installed ${debs[*]}: does the R on PATH" \
       "($(command -v R || echo none)) look in Debian's library /usr/lib/R/site-library?" >&2
  exit 1
fi
