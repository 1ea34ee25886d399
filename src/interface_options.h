// What the runs behind the R interface share: their options, and the
// continuous-column flags read from R.
#ifndef QUVERA_INTERFACE_OPTIONS_H
#define QUVERA_INTERFACE_OPTIONS_H

#include <RcppArmadillo.h>
#include <vector>

#include "run.h"

// Options of the runs behind vorn() and vorn_cv(): the A'A decomposition, the
// stability rule, interrupts, and losses looked up per column.
run_options interface_options();

// Per column, whether it is continuous: a logical vector with one element
// per column, or NULL or of length 0 when none is.
std::vector<unsigned char> as_column_flags(SEXP x, arma::uword p);

#endif
