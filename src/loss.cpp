// The losses by name, and the check of their constants.
#include "loss.h"

#include <stdexcept>

loss_kind loss_by_name(const std::string& name)
{
    if (name == "absolute") return loss_kind::absolute;
    if (name == "truncated") return loss_kind::truncated;
    if (name == "pseudo_huber") return loss_kind::pseudo_huber;
    // Rcpp::stop throws, so no path falls off the end without a value.
    Rcpp::stop("loss function not implemented");
}

void check_loss_const(const arma::vec& loss_const, const arma::uword p)
{
    // With p = 4, lengths 1 and 4 pass, while 0, 2 or 5 throw.
    if (loss_const.n_elem != 1 && loss_const.n_elem != p) {
        throw std::invalid_argument("loss_const must hold one value or one per column");
    }
}
