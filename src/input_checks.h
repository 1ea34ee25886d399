// Checks that the inputs of a run fit together, made once before its first
// iteration, and the shape checks that the iteration repeats.
#ifndef QUVERA_INPUT_CHECKS_H
#define QUVERA_INPUT_CHECKS_H

#include <RcppArmadillo.h>

// Fails with Armadillo's wording for element-wise operations on matrices of
// different shapes: "<operation>: incompatible matrix dimensions: RxC and RxC".
void check_same_shape(const char* operation, arma::uword a_rows, arma::uword a_cols,
                      arma::uword b_rows, arma::uword b_cols);

// Everything the cell passes index into, against the n x p shape of x:
// L and Theta, L and Z, two columns in each index list, a candidate row and
// a column of candidates per data column, and every listed pair inside the
// matrices. Shape faults are std::logic_error, malformed tables
// std::invalid_argument, pairs outside std::out_of_range.
void check_run_inputs(const arma::mat& x, const arma::umat& idx_NA,
                      const arma::umat& idx_observed, const arma::mat& values,
                      const arma::mat& L, const arma::mat& Z, const arma::mat& Theta);

#endif
