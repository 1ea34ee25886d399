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

// Options of the runs behind the R interface. The defaults give the runs
// above exactly.
struct run_options {
    // rho grows by delta after each iteration up to this ceiling, so it can
    // never overflow.
    double rho_max = R_PosInf;
    // Converged when no cell of L changed in the iteration and Z moved by
    // less than conv_tol relative to its Frobenius norm, in place of the test
    // on the objective.
    bool stop_when_stable = false;
    // Let the user interrupt between iterations.
    bool check_interrupt = false;
    // Look the observed cells' losses up in a table per column, built once
    // per run, when every observed value is one of its column's candidates.
    bool tabulate_losses = false;
};

// What a run behind the R interface reports besides the objective, the flag
// and the iteration count.
struct run_report {
    double rho = 0.0;        // rho after the last iteration
    arma::uword kept = 0;    // singular values of Z, from the last low-rank step
    arma::vec values;        // those singular values, non-increasing
    arma::mat Vt;            // their right singular vectors, kept x p
};

// One run with a loss chosen by name ("absolute", "truncated",
// "pseudo_huber") and a loss constant per column (length p) or shared
// (length 1), with the options above.
void vorn_fit_run(const arma::mat& x, const arma::umat& idx_NA, const arma::umat& idx_observed,
                  const arma::mat& values, double penalty, unsigned rank_max, double svd_tol,
                  const std::string& loss, const arma::vec& loss_const, double delta,
                  double rho, double conv_tol, int max_iter, const run_options& options,
                  svd_method method, arma::mat& L, arma::mat& Z, arma::mat& Theta,
                  double& objective, bool& converged, int& nb_iter, run_report& report);

#endif
