// Conversion of R arguments into native values, and of native matrices back
// into R. Failures are Rcpp's exceptions, worded as Rcpp words its own.
#ifndef QUVERA_CONVERT_H
#define QUVERA_CONVERT_H

#include <RcppArmadillo.h>
#include <string>

// A numeric R matrix read in place as doubles: the R object itself when it
// is double, else a converted copy that lives as long as this value. The
// storage is never written.
struct in_place_matrix {
    Rcpp::NumericVector storage;
    arma::mat mat;

    explicit in_place_matrix(SEXP x);
};

// 0-based (row, column) pairs as a new unsigned matrix; doubles truncate
// toward zero, and values with no unsigned counterpart become 4294967295.
arma::umat as_index_matrix(SEXP x);

// A new double matrix with the cells of a numeric R matrix; the shape is
// looked at before the type.
arma::mat as_copied_matrix(SEXP x);

// The R object itself when it is double, else a converted copy with its
// attributes.
Rcpp::NumericVector as_double_vector(SEXP x);

double as_double_scalar(SEXP x);
// Saturates: below 0 or NaN gives 0, above the unsigned range 4294967295.
unsigned as_unsigned_scalar(SEXP x);
// R's coercion to integer, without its warnings.
int as_int_scalar(SEXP x);
std::string as_single_string(SEXP x);

// A new R double matrix with a copy of M's cells; shares nothing with M.
Rcpp::NumericMatrix r_matrix(const arma::mat& M);

#endif
