// The solver runs of the three losses: each hands its loss to the one run
// (run.h) with the options of the plain iteration (no ceiling on rho, the
// objective's stopping rule, the decomposition chosen from the shape).
// The observed cells' losses are looked up in a table per column where that
// applies: the same numbers as computing them in every iteration, computed
// once per column rather than once per cell and iteration.
#include "solver.h"

#include <sstream>
#include <stdexcept>

#include "run.h"

namespace {

// The run takes the shape from x; n and p must agree with it. Like the run's
// own checks, this one is made only when there is an iteration to run.
void check_shape_of_x(const arma::mat& x, const unsigned n, const unsigned p, const int max_iter)
{
    if (max_iter > 0 && (x.n_rows != n || x.n_cols != p)) {
        std::ostringstream message;
        message << "x is a " << x.n_rows << "x" << x.n_cols << " matrix; expected " << n << "x"
                << p;
        throw std::invalid_argument(message.str());
    }
}

// The three runs differ in their loss alone, and in how vorn_truncated words
// an observed pair outside the matrices.
template <class Loss>
void run_plain(const Loss& loss, const bool bounds_as_element_access, const arma::mat& x,
               const unsigned n, const unsigned p, const arma::umat& idx_NA,
               const arma::umat& idx_observed, const arma::mat& values, const double penalty,
               const unsigned rank_max, const double svd_tol, const double delta, const double rho,
               const double conv_tol, const int max_iter, arma::mat& L, arma::mat& Z,
               arma::mat& Theta, double& objective, bool& converged, int& nb_iter)
{
    check_shape_of_x(x, n, p, max_iter);
    run_options options;
    options.tabulate_losses = true;
    options.bounds_as_element_access = bounds_as_element_access;
    const run_inputs in{x,       idx_NA, idx_observed, values,   penalty, rank_max,
                        svd_tol, delta,  conv_tol,     max_iter, options};
    run_with_loss(loss, in, rho, run_state{L, Z, Theta, objective, converged, nb_iter});
}

} // namespace

void vorn_absolute(const arma::mat& x, const unsigned& n, const unsigned& p,
                   const arma::umat& idx_NA, const arma::umat& idx_observed,
                   const arma::mat& values, const double& penalty, const unsigned& rank_max,
                   const std::string& /* ignored_string */, const double& svd_tol,
                   const double& delta, double rho, const double& conv_tol, const int& max_iter,
                   arma::mat& L, arma::mat& Z, arma::mat& Theta, double& objective, bool& converged,
                   int& nb_iter)
{
    run_plain(absolute_loss(), false, x, n, p, idx_NA, idx_observed, values, penalty, rank_max,
              svd_tol, delta, rho, conv_tol, max_iter, L, Z, Theta, objective, converged, nb_iter);
}

void vorn_truncated(const arma::mat& x, const unsigned& n, const unsigned& p,
                    const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const double& penalty, const unsigned& rank_max,
                    const std::string& /* ignored_string */, const double& svd_tol,
                    const double& loss_const, const double& delta, double rho,
                    const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                    arma::mat& Theta, double& objective, bool& converged, int& nb_iter)
{
    run_plain(truncated_loss{loss_const}, true, x, n, p, idx_NA, idx_observed, values, penalty,
              rank_max, svd_tol, delta, rho, conv_tol, max_iter, L, Z, Theta, objective, converged,
              nb_iter);
}

void vorn_pseudo_huber(const arma::mat& x, const unsigned& n, const unsigned& p,
                       const arma::umat& idx_NA, const arma::umat& idx_observed,
                       const arma::mat& values, const double& penalty, const unsigned& rank_max,
                       const std::string& /* ignored_string */, const double& svd_tol,
                       const double& loss_const, const double& delta, double rho,
                       const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                       arma::mat& Theta, double& objective, bool& converged, int& nb_iter)
{
    run_plain(pseudo_huber_loss(loss_const), false, x, n, p, idx_NA, idx_observed, values, penalty,
              rank_max, svd_tol, delta, rho, conv_tol, max_iter, L, Z, Theta, objective, converged,
              nb_iter);
}
