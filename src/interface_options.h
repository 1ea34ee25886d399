// What the runs behind the R interface share: their loss and options, and
// the continuous-column flags read from R.
#ifndef QUVERA_INTERFACE_OPTIONS_H
#define QUVERA_INTERFACE_OPTIONS_H

#include <RcppArmadillo.h>
#include <string>
#include <vector>

#include "run.h"

// The loss named `loss` with its constants, one for every column or one per
// column of a p-column data matrix. Fails on constants that fit neither, then
// on an unknown loss.
named_loss interface_loss(const std::string& loss, const Rcpp::NumericVector& loss_const,
                          arma::uword p);

// Options of the runs behind vorn() and vorn_cv(): the A'A decomposition, the
// stability rule, interrupts, and losses looked up per column; with the
// ceiling of rho and the continuous columns.
run_options interface_options(double rho_max, std::vector<unsigned char> continuous);

// Per column, whether it is continuous: a logical vector with one element
// per column, or NULL or of length 0 when none is.
std::vector<unsigned char> as_column_flags(SEXP x, arma::uword p);

#endif
