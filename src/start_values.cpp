// The starting completed matrix of a path: each observed cell at the
// candidate nearest its answer, each missing cell at the candidate nearest
// its column's median answer. One pass per column, where R needed a median
// and a candidate search per column and session.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "column_table.h"
#include "nearest_candidate.h"

namespace {

// R's median: the middle value, or the mean of the two middle values (whose
// sum R takes in long double).
double median_of(std::vector<double>& v)
{
    const std::size_t n = v.size();
    const std::size_t half = (n - 1) / 2;
    std::nth_element(v.begin(), v.begin() + half, v.end());
    const double lower = v[half];
    if (n % 2 == 1) return lower;
    const double upper = *std::min_element(v.begin() + half + 1, v.end());
    return static_cast<double>((static_cast<long double>(lower) + upper) / 2);
}

} // namespace

// mat: the n x p data (doubles, NA or NaN where missing); table: the m x p
// candidate table; continuous: one flag per column. A column without an
// answer takes the median of its candidates; a continuous column keeps its
// answers and takes its median where missing. The nearest candidate is the
// first of least distance. Returns the n x p starting matrix.
extern "C" SEXP _Quvera_start_values(SEXP mat_sexp, SEXP table_sexp, SEXP continuous_sexp)
{
    BEGIN_RCPP
    const column_table args(mat_sexp, table_sexp, continuous_sexp);
    const Rcpp::NumericMatrix& mat = args.mat;
    const Rcpp::NumericMatrix& table = args.table;
    const Rcpp::LogicalVector& continuous = args.continuous;
    const R_xlen_t n = args.n, p = args.p, m = args.m;
    if (m < 1) throw std::invalid_argument("the candidate table has no rows");
    Rcpp::NumericMatrix out(n, p);
    std::vector<double> answers;
    answers.reserve(n);
    for (R_xlen_t j = 0; j < p; ++j) {
        const double* column = &mat[j * n];
        const double* candidates = &table[j * m];
        answers.clear();
        for (R_xlen_t i = 0; i < n; ++i) {
            if (!std::isnan(column[i])) answers.push_back(column[i]);
        }
        if (answers.empty()) answers.assign(candidates, candidates + m);
        const double median = median_of(answers);
        double* target = &out[j * n];
        for (R_xlen_t i = 0; i < n; ++i) target[i] = std::isnan(column[i]) ? median : column[i];
        if (continuous[j] == TRUE) continue;
        // Rating columns repeat a few numbers: the previous one's candidate
        // is reused while the number stays the same.
        double last = R_NaN, last_candidate = R_NaN;
        for (R_xlen_t i = 0; i < n; ++i) {
            if (target[i] == last) {
                target[i] = last_candidate;
                continue;
            }
            last = target[i];
            last_candidate = candidates[nearest_candidate(candidates, m, -last)];
            target[i] = last_candidate;
        }
    }
    return out;
    END_RCPP
}
