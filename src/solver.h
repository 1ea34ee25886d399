// The solver runs of the three losses. Each run is the shared ADMM run
// (run.h) with its loss and the plain iteration's options; the robust loss
// functions truncated() and pseudo_huber() come with loss.h.
#ifndef QUVERA_SOLVER_H
#define QUVERA_SOLVER_H

#include <RcppArmadillo.h>
#include <string>

#include "loss.h"

// Declares three entry points that differ in the loss they pass on; results come back through the
// trailing non-const references, from L to nb_iter, and rho is a copy, so the caller's value stays
// as it was. With max_iter above 0, an x that is not n x p throws std::invalid_argument: a 2x3 x
// with n = 3 and p = 2 fails at max_iter = 1 but passes this check at 0. The string argument is
// not read.
void vorn_absolute(const arma::mat& x, const unsigned& n, const unsigned& p,
                   const arma::umat& idx_NA, const arma::umat& idx_observed,
                   const arma::mat& values, const double& penalty, const unsigned& rank_max,
                   const std::string& ignored_string, const double& svd_tol, const double& delta,
                   double rho, const double& conv_tol, const int& max_iter, arma::mat& L,
                   arma::mat& Z, arma::mat& Theta, double& objective, bool& converged,
                   int& nb_iter);

// loss_const sits between svd_tol and delta, all doubles, so a swapped order still compiles.
// Observed pairs outside the matrices are worded as element-access errors here, unlike in the
// other two runs.
void vorn_truncated(const arma::mat& x, const unsigned& n, const unsigned& p,
                    const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const double& penalty, const unsigned& rank_max,
                    const std::string& ignored_string, const double& svd_tol,
                    const double& loss_const, const double& delta, double rho,
                    const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                    arma::mat& Theta, double& objective, bool& converged, int& nb_iter);

// Takes the same argument list as vorn_truncated, so calling one for the other compiles and
// changes the loss that loss_const feeds.
void vorn_pseudo_huber(const arma::mat& x, const unsigned& n, const unsigned& p,
                       const arma::umat& idx_NA, const arma::umat& idx_observed,
                       const arma::mat& values, const double& penalty, const unsigned& rank_max,
                       const std::string& ignored_string, const double& svd_tol,
                       const double& loss_const, const double& delta, double rho,
                       const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                       arma::mat& Theta, double& objective, bool& converged, int& nb_iter);

#endif
