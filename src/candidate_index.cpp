// The row of each cell's value in its column of the candidate table, as a
// fitted path stores its completions: one byte a cell when the table has at
// most 255 rows. A completed cell holds a copy of one of its candidates, so
// the first exactly equal row is the one; R's match() per column built a
// hash table for every column and penalty value.
#include <Rcpp.h>

#include "column_table.h"

namespace {

// Fills out (n x p) with 1-based rows of `table` (m x p) equal to L's cells,
// `none` where no row is, and 1 in continuous columns.
template <class Out>
void fill_index(const double* L, const double* table, const int* continuous, R_xlen_t n,
                R_xlen_t p, R_xlen_t m, Out* out, Out none)
{
    for (R_xlen_t j = 0; j < p; ++j) {
        const double* column = L + j * n;
        const double* candidates = table + j * m;
        Out* target = out + j * n;
        if (continuous[j] == TRUE) {
            for (R_xlen_t i = 0; i < n; ++i) target[i] = 1;
            continue;
        }
        for (R_xlen_t i = 0; i < n; ++i) {
            R_xlen_t row = 0;
            while (row < m && !(candidates[row] == column[i])) ++row;
            target[i] = row < m ? static_cast<Out>(row + 1) : none;
        }
    }
}

} // namespace

// L: the n x p completed matrix; table: the m x p candidate table;
// continuous: one flag per column. Returns an n x p raw matrix when m <= 255
// (0 where a cell is no candidate), else an integer one (NA there).
extern "C" SEXP _Quvera_candidate_index(SEXP L_sexp, SEXP table_sexp, SEXP continuous_sexp)
{
    BEGIN_RCPP
    const column_table args(L_sexp, table_sexp, continuous_sexp);
    const double* L = args.mat.begin();
    const double* table = args.table.begin();
    const int* continuous = args.continuous.begin();
    if (args.m <= 255) {
        Rcpp::RawMatrix out(args.n, args.p);
        fill_index<Rbyte>(L, table, continuous, args.n, args.p, args.m, out.begin(), 0);
        return out;
    }
    Rcpp::IntegerMatrix out(args.n, args.p);
    fill_index<int>(L, table, continuous, args.n, args.p, args.m, out.begin(), NA_INTEGER);
    return out;
    END_RCPP
}
