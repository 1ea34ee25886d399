// Conversion of R arguments into native values, and of native matrices back
// into R. Failures are Rcpp's exceptions, worded as Rcpp words its own.
#ifndef QUVERA_CONVERT_H
#define QUVERA_CONVERT_H

#include <RcppArmadillo.h>
#include <limits>
#include <string>

// Sizes, counts and indices are 32-bit unsigned, Armadillo's index width
// here: the most cells a matrix holds, and what an index or rank cap beyond
// the unsigned range becomes.
constexpr unsigned largest_count = 4294967295u;
static_assert(std::numeric_limits<arma::uword>::max() == largest_count,
              "Armadillo's indices are expected to be 32-bit unsigned");

// A numeric R matrix read in place as doubles: the R object itself when it
// is double, else a converted copy that lives as long as this value. The
// storage is never written.
struct in_place_matrix {
    Rcpp::NumericVector storage;
    arma::mat mat;

    explicit in_place_matrix(SEXP x);
};

// 0-based (row, column) pairs as a new unsigned matrix; doubles truncate
// toward zero, and values with no unsigned counterpart become largest_count.
arma::umat as_index_matrix(SEXP x);

// A new double matrix with the cells of a numeric R matrix; the shape is
// looked at before the type.
arma::mat as_copied_matrix(SEXP x);

// The R object itself when it is double, else a converted copy with its
// attributes.
Rcpp::NumericVector as_double_vector(SEXP x);

double as_double_scalar(SEXP x);
// Saturates: below 0 or NaN gives 0, above the unsigned range largest_count.
unsigned as_unsigned_scalar(SEXP x);
// R's coercion to integer, without its warnings.
int as_int_scalar(SEXP x);
std::string as_single_string(SEXP x);

// A new R double matrix with a copy of M's cells; shares nothing with M.
Rcpp::NumericMatrix r_matrix(const arma::mat& M);

#endif
