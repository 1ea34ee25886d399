// The rows of a data matrix grouped by their pattern of missing answers: the
// factor model's rows of one pattern share their posterior covariance.
#include <Rcpp.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

// missing: logical matrix n x p, TRUE where an answer is missing.
// Returns a list of integer vectors, one per pattern, each the pattern's
// rows (1-based, increasing); the patterns in the order of their codes
// read as text, a column at a time, "1" for missing and "0" for observed.
extern "C" SEXP _Quvera_pattern_groups(SEXP missing_sexp)
{
    BEGIN_RCPP
    const Rcpp::LogicalMatrix missing(missing_sexp);

    const R_xlen_t n = missing.nrow(), p = missing.ncol();
    if (p == 0) {
        // No columns: every row has the one, empty, pattern.
        Rcpp::IntegerVector all(n);
        for (R_xlen_t i = 0; i < n; ++i) all[i] = static_cast<int>(i + 1);
        return n == 0 ? Rcpp::List(0) : Rcpp::List::create(all);
    }
    // Each row's pattern as p bytes, row after row.
    std::vector<unsigned char> code(static_cast<std::size_t>(n * p));
    for (R_xlen_t j = 0; j < p; ++j) {
        for (R_xlen_t i = 0; i < n; ++i) code[i * p + j] = missing(i, j) != 0;
    }
    auto less = [&](const R_xlen_t a, const R_xlen_t b) {
        const int order = std::memcmp(&code[a * p], &code[b * p], static_cast<std::size_t>(p));
        return order < 0 || (order == 0 && a < b);
    };
    std::vector<R_xlen_t> rows(static_cast<std::size_t>(n));
    std::iota(rows.begin(), rows.end(), 0);
    std::sort(rows.begin(), rows.end(), less);
    std::vector<R_xlen_t> starts;
    for (R_xlen_t k = 0; k < n; ++k) {
        if (k == 0 || std::memcmp(&code[rows[k] * p], &code[rows[k - 1] * p],
                                  static_cast<std::size_t>(p)) != 0) {
            starts.push_back(k);
        }
    }
    starts.push_back(n);
    Rcpp::List out(static_cast<R_xlen_t>(starts.size()) - 1);
    for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
        Rcpp::IntegerVector group(starts[g + 1] - starts[g]);
        for (R_xlen_t k = starts[g]; k < starts[g + 1]; ++k) {
            group[k - starts[g]] = static_cast<int>(rows[k] + 1);
        }
        out[static_cast<R_xlen_t>(g)] = group;
    }
    return out;
    END_RCPP
}
