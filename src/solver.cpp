// The solver runs of the three losses: each hands its loss and constant to
// the shared run with the options of the plain iteration (no ceiling on rho,
// the objective's stopping rule, the decomposition chosen from the shape).
// The observed cells' losses are looked up in a table per column where that
// applies: the same numbers as computing them in every iteration, found
// faster.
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

run_options plain_options(const loss_kind loss, const double loss_const)
{
    run_options options;
    options.loss = loss;
    options.loss_const.fill(loss_const);
    options.tabulate_losses = true;
    return options;
}

void run_plain(const arma::mat& x, const unsigned n, const unsigned p, const arma::umat& idx_NA,
               const arma::umat& idx_observed, const arma::mat& values, const double penalty,
               const unsigned rank_max, const double svd_tol, const loss_kind loss,
               const double loss_const, const double delta, const double rho, const double conv_tol,
               const int max_iter, arma::mat& L, arma::mat& Z, arma::mat& Theta, double& objective,
               bool& converged, int& nb_iter)
{
    check_shape_of_x(x, n, p, max_iter);
    vorn_run(x, idx_NA, idx_observed, values, penalty, rank_max, svd_tol, delta, rho, conv_tol,
             max_iter, plain_options(loss, loss_const), L, Z, Theta, objective, converged, nb_iter,
             nullptr);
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
    run_plain(x, n, p, idx_NA, idx_observed, values, penalty, rank_max, svd_tol,
              loss_kind::absolute, 0.0, delta, rho, conv_tol, max_iter, L, Z, Theta, objective,
              converged, nb_iter);
}

void vorn_truncated(const arma::mat& x, const unsigned& n, const unsigned& p,
                    const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const double& penalty, const unsigned& rank_max,
                    const std::string& /* ignored_string */, const double& svd_tol,
                    const double& loss_const, const double& delta, double rho,
                    const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                    arma::mat& Theta, double& objective, bool& converged, int& nb_iter)
{
    run_plain(x, n, p, idx_NA, idx_observed, values, penalty, rank_max, svd_tol,
              loss_kind::truncated, loss_const, delta, rho, conv_tol, max_iter, L, Z, Theta,
              objective, converged, nb_iter);
}

void vorn_pseudo_huber(const arma::mat& x, const unsigned& n, const unsigned& p,
                       const arma::umat& idx_NA, const arma::umat& idx_observed,
                       const arma::mat& values, const double& penalty, const unsigned& rank_max,
                       const std::string& /* ignored_string */, const double& svd_tol,
                       const double& loss_const, const double& delta, double rho,
                       const double& conv_tol, const int& max_iter, arma::mat& L, arma::mat& Z,
                       arma::mat& Theta, double& objective, bool& converged, int& nb_iter)
{
    run_plain(x, n, p, idx_NA, idx_observed, values, penalty, rank_max, svd_tol,
              loss_kind::pseudo_huber, loss_const, delta, rho, conv_tol, max_iter, L, Z, Theta,
              objective, converged, nb_iter);
}
