// The observed cells of a data matrix, row by row: the compact form in which
// the factored solver reads the data. Row by row, a pass over the cells
// reads each row's factor once and the small column factors from cache. A
// cross-validation fold masks cells of the one copy rather than copying the
// data.
#ifndef QUVERA_OBSERVED_CELLS_H
#define QUVERA_OBSERVED_CELLS_H

#include <RcppArmadillo.h>

// A read-only view of R's list(col, row_start, value, n, p): the cells of
// row i are row_start[i] .. row_start[i + 1] - 1, in increasing column, each
// with its 0-based column and its value on the data's scale. `fold` (or NULL) gives each cell a
// fold number, and cells of fold `skip` are left out (skip 0 leaves out
// none).
struct observed_cells {
    const int* col = nullptr;
    const int* row_start = nullptr;
    const double* value = nullptr;
    const int* fold = nullptr;
    int skip = 0;
    arma::uword n = 0;
    arma::uword p = 0;
    arma::uword count = 0;

    bool used(const arma::uword t) const { return fold == nullptr || fold[t] != skip; }
};

// Reads and checks the list made by `_Quvera_observed_cells`, with an
// optional fold vector (R_NilValue for none) and the fold to leave out.
observed_cells read_observed_cells(SEXP cells, SEXP fold, SEXP skip);

#endif
