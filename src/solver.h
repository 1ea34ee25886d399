// ADMM solver runs for the three losses, and the two robust loss functions.
// The trailing method chooses the decomposition of the low-rank step; every
// method gives the same fit up to rounding.
#ifndef QUVERA_SOLVER_H
#define QUVERA_SOLVER_H

#include <RcppArmadillo.h>
#include <string>

#include "low_rank.h"

double truncated(const double& d, const double& c);
double pseudo_huber(const double& d, const double& c);

void vorn_absolute(const arma::mat& x, const unsigned& n, const unsigned& p,
                   const arma::umat& idx_NA, const arma::umat& idx_observed,
                   const arma::mat& values, const double& penalty,
                   const unsigned& rank_max, const std::string& ignored_string,
                   const double& svd_tol, const double& delta, double rho,
                   const double& conv_tol, const int& max_iter,
                   arma::mat& L, arma::mat& Z, arma::mat& Theta,
                   double& objective, bool& converged, int& nb_iter,
                   const svd_method& method = svd_method::automatic);

void vorn_truncated(const arma::mat& x, const unsigned& n, const unsigned& p,
                    const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const double& penalty,
                    const unsigned& rank_max, const std::string& ignored_string,
                    const double& svd_tol, const double& loss_const,
                    const double& delta, double rho,
                    const double& conv_tol, const int& max_iter,
                    arma::mat& L, arma::mat& Z, arma::mat& Theta,
                    double& objective, bool& converged, int& nb_iter,
                    const svd_method& method = svd_method::automatic);

void vorn_pseudo_huber(const arma::mat& x, const unsigned& n, const unsigned& p,
                       const arma::umat& idx_NA, const arma::umat& idx_observed,
                       const arma::mat& values, const double& penalty,
                       const unsigned& rank_max, const std::string& ignored_string,
                       const double& svd_tol, const double& loss_const,
                       const double& delta, double rho,
                       const double& conv_tol, const int& max_iter,
                       arma::mat& L, arma::mat& Z, arma::mat& Theta,
                       double& objective, bool& converged, int& nb_iter,
                    const svd_method& method = svd_method::automatic);

#endif
