// The loss and options of the runs behind the R interface, and the
// continuous-column flags they read from R.
#include "interface_options.h"

#include <stdexcept>
#include <utility>

named_loss interface_loss(const std::string& loss, const Rcpp::NumericVector& loss_const,
                          const arma::uword p)
{
    named_loss out;
    // Copies the constants out of R's memory, so the returned loss does not depend on the R vector
    // staying alive.
    out.constants = arma::vec(loss_const.begin(), loss_const.size());
    check_loss_const(out.constants, p);
    out.kind = loss_by_name(loss);
    return out;
}

run_options interface_options(const double rho_max, std::vector<unsigned char> continuous)
{
    run_options options;
    options.tabulate_losses = true;
    options.method = svd_method::gram;
    options.stop = stopping_rule::stable;
    options.check_interrupt = true;
    options.continuous = std::move(continuous);
    options.rho_max = rho_max;
    return options;
}

std::vector<unsigned char> as_column_flags(const SEXP x, const arma::uword p)
{
    // NULL and a zero-length logical vector both end as an empty result, so callers meet one form
    // of "no continuous column".
    if (Rf_isNull(x)) return std::vector<unsigned char>();
    const R_xlen_t len = Rf_xlength(x);
    // The type is settled here because LOGICAL() below may only be applied to a logical vector.
    if (TYPEOF(x) != LGLSXP || (len != 0 && len != static_cast<R_xlen_t>(p))) {
        throw std::invalid_argument(
            "continuous must be a logical vector with one element per column, or empty");
    }
    std::vector<unsigned char> flags(len);
    for (R_xlen_t j = 0; j < len; ++j) {
        // R stores NA as a nonzero integer, so without this test it would be flagged as
        // continuous.
        if (LOGICAL(x)[j] == NA_LOGICAL) throw std::invalid_argument("continuous must not hold NA");
        flags[j] = LOGICAL(x)[j] != 0;
    }
    return flags;
}
