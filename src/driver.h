// Fit driver: one penalty value or a warm-started path of them.
#ifndef QUVERA_DRIVER_H
#define QUVERA_DRIVER_H

#include <RcppArmadillo.h>
#include <string>

// L and Theta are taken by value because the runs overwrite them as working storage. Exactly one
// lambda returns plain matrices; any other length, zero included, returns lists with one entry per
// value.
Rcpp::List vorn_cpp(const arma::mat& x, const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const Rcpp::NumericVector& lambda, const double& d_max,
                    const unsigned& rank_max, const std::string& ignored_string,
                    const double& svd_tol, const std::string& loss, const double& loss_const,
                    const double& delta, double mu, const double& conv_tol, const int& max_iter,
                    arma::mat L, arma::mat Theta);

#endif
