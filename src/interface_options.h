// What the runs behind the R interface share: their options, and the
// continuous-column flags read from R.
#ifndef QUVERA_INTERFACE_OPTIONS_H
#define QUVERA_INTERFACE_OPTIONS_H

#include <RcppArmadillo.h>
#include <string>
#include <vector>

#include "run.h"

// Options of the runs behind vorn() and vorn_cv(): the A'A decomposition, the
// stability rule, interrupts, and losses looked up per column; with the
// loss named `loss`, its constants, the ceiling of rho and the continuous
// columns of a p-column data matrix. Fails on an unknown loss or constants
// that fit neither one nor every column.
run_options interface_options(const std::string& loss, const Rcpp::NumericVector& loss_const,
                              double rho_max, std::vector<unsigned char> continuous, arma::uword p);

// Per column, whether it is continuous: a logical vector with one element
// per column, or NULL or of length 0 when none is.
std::vector<unsigned char> as_column_flags(SEXP x, arma::uword p);

#endif
