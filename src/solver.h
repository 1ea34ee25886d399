// The solver runs of the three losses and the two robust loss functions.
// Each run is the shared ADMM run (run.h) with its loss and the plain
// iteration's options.
#ifndef QUVERA_SOLVER_H
#define QUVERA_SOLVER_H

#include <RcppArmadillo.h>
#include <string>

// truncated(d, c) = c when c < |d|, else |d|; pseudo_huber(d, c) =
// c^2 (sqrt((d / c)^2 + 1) - 1), evaluated in that order. Defined in run.cpp,
// beside the candidate loops that call them.
double truncated(const double& d, const double& c);
double pseudo_huber(const double& d, const double& c);

void vorn_absolute(const arma::mat& x, const unsigned& n, const unsigned& p,
                   const arma::umat& idx_NA, const arma::umat& idx_observed,
                   const arma::mat& values, const double& penalty, const unsigned& rank_max,
                   const std::string& ignored_string, const double& svd_tol, const double& delta,
                   double rho, const double& conv_tol, const int& max_iter, arma::mat& L,
                   arma::mat& Z, arma::mat& Theta, double& objective, bool& converged,
                   int& nb_iter);

void vorn_truncated(const arma::mat& x, const unsigned& n, const unsigned& p,
                    const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const double& penalty, const unsigned& rank_max,
                    const std::string& ignored_string, const double& svd_tol,
                    const double& loss_const, const double& delta, double rho,
                    const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                    arma::mat& Theta, double& objective, bool& converged, int& nb_iter);

void vorn_pseudo_huber(const arma::mat& x, const unsigned& n, const unsigned& p,
                       const arma::umat& idx_NA, const arma::umat& idx_observed,
                       const arma::mat& values, const double& penalty, const unsigned& rank_max,
                       const std::string& ignored_string, const double& svd_tol,
                       const double& loss_const, const double& delta, double rho,
                       const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                       arma::mat& Theta, double& objective, bool& converged, int& nb_iter);

#endif
