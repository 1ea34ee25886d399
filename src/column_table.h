// The three arguments of a routine that walks a matrix column by column
// against the column's candidates: the n x p matrix, the m x p candidate
// table and one continuous flag per column, checked to agree in p.
#ifndef QUVERA_COLUMN_TABLE_H
#define QUVERA_COLUMN_TABLE_H

#include <Rcpp.h>

#include <stdexcept>

struct column_table {
    const Rcpp::NumericMatrix mat;
    const Rcpp::NumericMatrix table;
    const Rcpp::LogicalVector continuous;
    const R_xlen_t n, p, m;

    column_table(SEXP mat_sexp, SEXP table_sexp, SEXP continuous_sexp)
        : mat(mat_sexp), table(table_sexp), continuous(continuous_sexp), n(mat.nrow()),
          p(mat.ncol()), m(table.nrow())
    {
        if (table.ncol() != p || continuous.size() != p) {
            throw std::invalid_argument("the candidate table and the continuous flags must have "
                                        "one column or flag per data column");
        }
    }
};

#endif
