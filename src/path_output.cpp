// A path session's results for R: the completion as candidate rows, and the
// scores of a fold's hidden cells.
#include "path_output.h"

#include <cmath>

namespace {

// Fills `target` with the 1-based rows of column j's candidates equal to
// the completion's cells, `none` where no row is.
template <class Out>
void fill_column_index(const path_output& out, const arma::mat& L, const arma::mat& table,
                       arma::uword j, Out* target, Out none)
{
    const arma::uword m = table.n_rows;
    const double* candidates = table.colptr(j);
    for (arma::uword r = 0; r < out.n_full; ++r) {
        const double value = full_value(out, L, r, j);
        arma::uword row = 0;
        while (row < m && !(candidates[row] == value)) ++row;
        target[r] = row < m ? static_cast<Out>(row + 1) : none;
    }
}

template <class Out>
void fill_index(const path_output& out, const arma::mat& L, const arma::mat& table,
                const std::vector<unsigned char>& continuous, Out* target, Out none)
{
    for (arma::uword j = 0; j < L.n_cols; ++j) {
        Out* column = target + static_cast<R_xlen_t>(j) * out.n_full;
        if (!continuous.empty() && continuous[j]) {
            for (arma::uword r = 0; r < out.n_full; ++r) column[r] = 1;
        } else {
            fill_column_index(out, L, table, j, column, none);
        }
    }
}

// R's mean() of doubles: a long double sum divided by the count, then the
// mean of the deviations from it added, which recovers what the first sum
// rounded off.
double r_mean(const std::vector<double>& v)
{
    const long double n = static_cast<long double>(v.size());
    long double s = 0;
    for (const double x : v) s += x;
    if (!std::isfinite(static_cast<double>(s))) {
        s = 0;
        for (const double x : v) s += x / n;
        return static_cast<double>(s);
    }
    s /= n;
    if (std::isfinite(static_cast<double>(s))) {
        long double t = 0;
        for (const double x : v) t += x - s;
        s += t / n;
    }
    return static_cast<double>(s);
}

} // namespace

SEXP completion_index(const path_output& out, const arma::mat& L, const arma::mat& table,
                      const std::vector<unsigned char>& continuous)
{
    if (table.n_rows <= 255) {
        Rcpp::RawMatrix index(out.n_full, L.n_cols);
        fill_index<Rbyte>(out, L, table, continuous, index.begin(), 0);
        return index;
    }
    Rcpp::IntegerMatrix index(out.n_full, L.n_cols);
    fill_index<int>(out, L, table, continuous, index.begin(), NA_INTEGER);
    return index;
}

Rcpp::NumericMatrix continuous_columns(const path_output& out, const arma::mat& L,
                                       const std::vector<unsigned char>& continuous)
{
    arma::uword count = 0;
    for (arma::uword j = 0; j < L.n_cols; ++j) count += !continuous.empty() && continuous[j];
    Rcpp::NumericMatrix columns(out.n_full, count);
    double* target = columns.begin();
    for (arma::uword j = 0; j < L.n_cols; ++j) {
        if (continuous.empty() || !continuous[j]) continue;
        for (arma::uword r = 0; r < out.n_full; ++r) *target++ = full_value(out, L, r, j);
    }
    return columns;
}

Rcpp::NumericVector hidden_scores(const path_output& out, const arma::mat& L)
{
    const std::size_t k = out.hidden.size();
    std::vector<double> error(k);
    R_xlen_t exact = 0;
    bool unknown = false;
    for (std::size_t h = 0; h < k; ++h) {
        const double position = out.hidden[h];
        const arma::uword r = static_cast<arma::uword>(std::fmod(position, out.n_full));
        const arma::uword j = static_cast<arma::uword>(std::floor(position / out.n_full));
        // Two roundings, as R makes them: the product, then the sum.
        const double scaled = full_value(out, L, r, j) * out.scale[h];
        const double completed = scaled + out.center[h];
        error[h] = std::abs(completed - out.truth[h]);
        const double tolerance = 1e-9 * std::fmax(std::abs(out.truth[h]), 1.0);
        if (std::isnan(error[h])) {
            unknown = true;
        } else if (error[h] <= tolerance) {
            ++exact;
        }
    }
    // R's mean() of a logical vector: NA when one is NA, else a long double
    // quotient.
    const double share =
        unknown ? NA_REAL
                : static_cast<double>(static_cast<long double>(exact) / static_cast<long double>(k));
    return Rcpp::NumericVector::create(r_mean(error), share);
}
