// One pass over the data matrix for everything that reading the data needs
// to know of its columns: counts, infinite cells, the distinct answers of a
// rating scale and the answers per row. Done in R, the same facts took a
// dozen passes and temporary n x p matrices, which at a million rows cost
// more than the fit's first penalty values.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

// mat: a double matrix (or vector, one column), NA or NaN at the missing
// cells; cap: the most distinct answers collected per column (0: none).
// Returns list(observed, infinite, first_infinite, nan, distinct,
// row_observed): per column the number of observed cells, of infinite ones
// and the 1-based row of the first of those (0: none), the number of NaN
// cells (missing, but not R's NA), the sorted distinct observed values (NULL
// when there are more than `cap`), and per row its number of observed cells.
extern "C" SEXP _Quvera_column_summary(SEXP mat_sexp, SEXP cap_sexp)
{
    BEGIN_RCPP
    if (TYPEOF(mat_sexp) != REALSXP) {
        throw std::invalid_argument("the data must be stored as doubles");
    }
    const int cap = Rcpp::as<int>(cap_sexp);
    const SEXP dims = Rf_getAttrib(mat_sexp, R_DimSymbol);
    const R_xlen_t n = Rf_isNull(dims) ? XLENGTH(mat_sexp) : INTEGER(dims)[0];
    const R_xlen_t p = Rf_isNull(dims) ? 1 : INTEGER(dims)[1];
    const double* data = REAL(mat_sexp);
    Rcpp::IntegerVector observed(p), infinite(p), first_infinite(p), nan(p);
    Rcpp::IntegerVector row_observed(n);
    Rcpp::List distinct(p);
    // Whole answers from -small_offset up are marked in a table; any other
    // answer goes to a sorted vector. Rating scales then cost one look-up
    // per cell.
    constexpr int small_offset = 128;
    constexpr int small_count = 1024;
    std::vector<unsigned char> small(small_count);
    std::vector<double> seen;
    for (R_xlen_t j = 0; j < p; ++j) {
        const double* column = data + j * n;
        std::fill(small.begin(), small.end(), 0);
        seen.clear();
        int kinds = 0;
        bool capped = cap <= 0;
        int count = 0, inf = 0, first = 0, not_na = 0;
        for (R_xlen_t i = 0; i < n; ++i) {
            const double v = column[i];
            if (ISNAN(v)) {
                not_na += !R_IsNA(v);
                continue;
            }
            ++count;
            ++row_observed[i];
            if (std::isinf(v) && inf++ == 0) first = static_cast<int>(i + 1);
            if (capped) continue;
            if (v == std::floor(v) && v >= -small_offset && v < small_count - small_offset) {
                unsigned char& mark = small[static_cast<int>(v) + small_offset];
                if (mark) continue;
                if (kinds == cap) {
                    capped = true;
                    continue;
                }
                mark = 1;
                ++kinds;
                continue;
            }
            const auto at = std::lower_bound(seen.begin(), seen.end(), v);
            if (at != seen.end() && *at == v) continue;
            if (kinds == cap) {
                capped = true;
                continue;
            }
            seen.insert(at, v);
            ++kinds;
        }
        if (!capped) {
            for (int k = 0; k < small_count; ++k) {
                if (small[k]) seen.push_back(static_cast<double>(k - small_offset));
            }
            std::sort(seen.begin(), seen.end());
            distinct[j] = Rcpp::NumericVector(seen.begin(), seen.end());
        }
        observed[j] = count;
        infinite[j] = inf;
        first_infinite[j] = first;
        nan[j] = not_na;
    }
    return Rcpp::List::create(
        Rcpp::Named("observed") = observed, Rcpp::Named("infinite") = infinite,
        Rcpp::Named("first_infinite") = first_infinite, Rcpp::Named("nan") = nan,
        Rcpp::Named("distinct") = distinct, Rcpp::Named("row_observed") = row_observed);
    END_RCPP
}
