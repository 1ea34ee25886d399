// What the latent model reads off its observed cells before it draws: how
// often each candidate was answered, each answer's interval of latent
// scores and its starting score, and the cross-products of the scores that
// a factor added to the model starts from. One pass over the cells each,
// row by row, instead of one R vector operation per column.
#include "observed_cells.h"
// After RcppArmadillo, which must come before Rcpp.
#include "latent_checks.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// The sorted candidates of each column, read from an R list of doubles.
std::vector<Rcpp::NumericVector> read_candidates(SEXP candidates_sexp, const arma::uword p)
{
    const Rcpp::List list(candidates_sexp);
    if (static_cast<arma::uword>(list.size()) != p) {
        throw std::invalid_argument("latent cells: one set of candidates per column is needed");
    }
    std::vector<Rcpp::NumericVector> out;
    out.reserve(p);
    for (arma::uword j = 0; j < p; ++j) out.emplace_back(list[j]);
    return out;
}

// The position of `value` among the `size` sorted `candidates`, -1 if it
// is none of them.
int candidate_index(const double* candidates, const int size, const double value)
{
    const double* end = candidates + size;
    const double* at = std::lower_bound(candidates, end, value);
    return at != end && *at == value ? static_cast<int>(at - candidates) : -1;
}

} // namespace

// cells: observed cells (`_Quvera_observed_cells`) of the answers;
// candidates: list of each column's sorted candidates (doubles); continuous:
// logical, columns that are not counted. Returns a list of integer vectors,
// per column the number of answers of each candidate (empty for a
// continuous column); an answer that is no candidate is not counted.
extern "C" SEXP _Quvera_latent_counts(SEXP cells_sexp, SEXP candidates_sexp, SEXP continuous_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const std::vector<Rcpp::NumericVector> candidates = read_candidates(candidates_sexp, cells.p);
    const Rcpp::LogicalVector continuous(continuous_sexp);
    if (static_cast<arma::uword>(continuous.size()) != cells.p) {
        throw std::invalid_argument("latent cells: `continuous` needs one flag per column");
    }
    std::vector<std::vector<int>> counts(cells.p);
    for (arma::uword j = 0; j < cells.p; ++j) {
        if (!continuous[j]) counts[j].assign(candidates[j].size(), 0);
    }
    for (arma::uword t = 0; t < cells.count; ++t) {
        const int j = cells.col[t];
        if (continuous[j]) continue;
        const int k =
            candidate_index(candidates[j].begin(), candidates[j].size(), cells.value[t]);
        if (k >= 0) ++counts[j][k];
    }
    Rcpp::List out(cells.p);
    for (arma::uword j = 0; j < cells.p; ++j) {
        out[j] = Rcpp::IntegerVector(counts[j].begin(), counts[j].end());
    }
    return out;
    END_RCPP
}

// cells: observed cells of the answers; cuts, candidates, continuous,
// center, scale: the columns, as `_Quvera_latent_checks` reads them (per
// item its thresholds, one more than its sorted candidates, as doubles).
// Returns list(lower, upper, start), per cell in the cells' order: an
// item's answer of candidate k lies in (cuts[k], cuts[k + 1]) and starts at
// that interval's mean under the standard normal (its end where the two
// ends meet, the nearer end where the mass is too small to resolve the
// mean); a continuous column's value, standardised, is all three. An
// answer that is no candidate gets NA.
extern "C" SEXP _Quvera_latent_intervals(SEXP cells_sexp, SEXP cuts_sexp, SEXP candidates_sexp,
                                         SEXP continuous_sexp, SEXP center_sexp,
                                         SEXP scale_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const check_columns columns = read_check_columns(cuts_sexp, candidates_sexp, continuous_sexp,
                                                     center_sexp, scale_sexp);
    const arma::uword p = cells.p;
    if (columns.size.size() != p) {
        throw std::invalid_argument("latent cells: the columns do not fit the cells");
    }
    // Per item and category: the interval's starting score.
    std::vector<std::vector<double>> starts(p);
    for (arma::uword j = 0; j < p; ++j) {
        if (columns.continuous[j]) continue;
        const double* cut = columns.cuts[j];
        starts[j].resize(columns.size[j]);
        for (int c = 0; c < columns.size[j]; ++c) {
            const double a = cut[c], b = cut[c + 1];
            if (a == b) {
                starts[j][c] = a;
                continue;
            }
            const double mass = std::max(R::pnorm(b, 0, 1, 1, 0) - R::pnorm(a, 0, 1, 1, 0), 1e-300);
            const double mean = (R::dnorm(a, 0, 1, 0) - R::dnorm(b, 0, 1, 0)) / mass;
            starts[j][c] = std::isfinite(mean) ? mean : (std::isfinite(a) ? a : b);
        }
    }
    Rcpp::NumericVector lower(cells.count), upper(cells.count), start(cells.count);
    for (arma::uword t = 0; t < cells.count; ++t) {
        const int j = cells.col[t];
        const double value = cells.value[t];
        if (columns.continuous[j]) {
            lower[t] = upper[t] = start[t] = (value - columns.center[j]) / columns.scale[j];
            continue;
        }
        const int k = candidate_index(columns.candidates[j], columns.size[j], value);
        if (k < 0) {
            lower[t] = upper[t] = start[t] = NA_REAL;
            continue;
        }
        lower[t] = columns.cuts[j][k];
        upper[t] = columns.cuts[j][k + 1];
        start[t] = starts[j][k];
    }
    return Rcpp::List::create(Rcpp::Named("lower") = lower, Rcpp::Named("upper") = upper,
                              Rcpp::Named("start") = start);
    END_RCPP
}

// cells: observed cells; value: double, the latent score of each cell; mu:
// double per column. Returns the p x p matrix of sums over rows of
// (z_ij - mu_j)(z_ik - mu_k) over the pairs of cells a row answered.
extern "C" SEXP _Quvera_latent_gram(SEXP cells_sexp, SEXP value_sexp, SEXP mu_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const Rcpp::NumericVector value(value_sexp), mu(mu_sexp);
    const arma::uword p = cells.p;
    if (static_cast<arma::uword>(value.size()) != cells.count ||
        static_cast<arma::uword>(mu.size()) != p) {
        throw std::invalid_argument("latent cells: one score per cell and one mean per column");
    }
    arma::mat gram(p, p, arma::fill::zeros);
    std::vector<double> centred(p);
    for (arma::uword i = 0; i < cells.n; ++i) {
        const int begin = cells.row_start[i], count = cells.row_start[i + 1] - begin;
        const int* cols = cells.col + begin;
        for (int t = 0; t < count; ++t) centred[t] = value[begin + t] - mu[cols[t]];
        // The lower triangle, mirrored once the rows are done.
        for (int s = 0; s < count; ++s) {
            double* column = gram.colptr(cols[s]);
            const double scaled = centred[s];
            for (int t = s; t < count; ++t) column[cols[t]] += centred[t] * scaled;
        }
    }
    for (arma::uword b = 0; b < p; ++b) {
        for (arma::uword a = b + 1; a < p; ++a) gram(b, a) = gram(a, b);
    }
    return Rcpp::wrap(gram);
    END_RCPP
}
