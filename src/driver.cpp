// Fit driver: selects the solver run by loss name, fits one penalty value or
// walks a path of them with warm starts, and builds the result lists.
#include "driver.h"

#include "convert.h"
#include "loss.h"
#include "solver.h"

namespace {

// Settings and data shared by every run of one call.
struct fit_inputs {
    const arma::mat& x;
    unsigned n;
    unsigned p;
    const arma::umat& idx_NA;
    const arma::umat& idx_observed;
    const arma::mat& values;
    const unsigned& rank_max;
    const std::string& ignored_string;
    const double& svd_tol;
    const double& loss_const;
    const double& delta;
    const double& conv_tol;
    const int& max_iter;
};

struct run_result {
    double objective;
    bool converged;
    int nb_iter;
};

// One solver run for one penalty value; L, Z and Theta are updated in place
// and rho starts again at mu.
run_result run_solver(const fit_inputs& in, const loss_kind kind, const double penalty,
                      const double mu, arma::mat& L, arma::mat& Z, arma::mat& Theta)
{
    run_result out{R_PosInf, false, 0};
    switch (kind) {
    case loss_kind::absolute:
        vorn_absolute(in.x, in.n, in.p, in.idx_NA, in.idx_observed, in.values, penalty, in.rank_max,
                      in.ignored_string, in.svd_tol, in.delta, mu, in.conv_tol, in.max_iter, L, Z,
                      Theta, out.objective, out.converged, out.nb_iter);
        break;
    case loss_kind::truncated:
        vorn_truncated(in.x, in.n, in.p, in.idx_NA, in.idx_observed, in.values, penalty,
                       in.rank_max, in.ignored_string, in.svd_tol, in.loss_const, in.delta, mu,
                       in.conv_tol, in.max_iter, L, Z, Theta, out.objective, out.converged,
                       out.nb_iter);
        break;
    case loss_kind::pseudo_huber:
        vorn_pseudo_huber(in.x, in.n, in.p, in.idx_NA, in.idx_observed, in.values, penalty,
                          in.rank_max, in.ignored_string, in.svd_tol, in.loss_const, in.delta, mu,
                          in.conv_tol, in.max_iter, L, Z, Theta, out.objective, out.converged,
                          out.nb_iter);
        break;
    }
    return out;
}

Rcpp::List result_names(Rcpp::List out)
{
    out.names() = Rcpp::CharacterVector::create("lambda", "d_max", "L", "Z", "Theta", "objective",
                                                "converged", "nb_iter");
    return out;
}

Rcpp::List fit_one(const fit_inputs& in, const Rcpp::NumericVector& lambda, const double& d_max,
                   const std::string& loss, const double mu, arma::mat& L, arma::mat& Z,
                   arma::mat& Theta)
{
    const loss_kind kind = loss_by_name(loss);
    const double penalty = lambda[0] * d_max;
    const run_result r = run_solver(in, kind, penalty, mu, L, Z, Theta);

    // Each working matrix is released as soon as it is copied, so the fit's
    // peak memory holds four n x p matrices here rather than six.
    Rcpp::List out(8);
    out[0] = Rcpp::NumericVector::create(lambda[0]);
    out[1] = Rcpp::NumericVector::create(d_max);
    out[2] = r_matrix(L);
    L.reset();
    out[3] = r_matrix(Z);
    Z.reset();
    out[4] = r_matrix(Theta);
    Theta.reset();
    out[5] = Rcpp::NumericVector::create(r.objective);
    out[6] = Rcpp::LogicalVector::create(r.converged);
    out[7] = Rcpp::IntegerVector::create(r.nb_iter);
    return result_names(out);
}

// Path: run i starts from the L, Z and Theta that run i - 1 left (warm start);
// each value's matrices are snapshot copies.
Rcpp::List fit_path(const fit_inputs& in, const Rcpp::NumericVector& lambda, const double& d_max,
                    const std::string& loss, const double mu, arma::mat& L, arma::mat& Z,
                    arma::mat& Theta)
{
    const R_xlen_t k = lambda.size();
    Rcpp::List L_path(k), Z_path(k), Theta_path(k);
    Rcpp::NumericVector objective(k);
    Rcpp::LogicalVector converged(k);
    Rcpp::IntegerVector nb_iter(k);

    for (R_xlen_t i = 0; i < k; ++i) {
        const loss_kind kind = loss_by_name(loss);
        const double penalty = lambda[i] * d_max;
        const run_result r = run_solver(in, kind, penalty, mu, L, Z, Theta);
        L_path[i] = r_matrix(L);
        Z_path[i] = r_matrix(Z);
        Theta_path[i] = r_matrix(Theta);
        objective[i] = r.objective;
        converged[i] = r.converged;
        nb_iter[i] = r.nb_iter;
    }

    Rcpp::List out(8);
    out[0] = lambda;
    out[1] = Rcpp::NumericVector::create(d_max);
    out[2] = L_path;
    out[3] = Z_path;
    out[4] = Theta_path;
    out[5] = objective;
    out[6] = converged;
    out[7] = nb_iter;
    return result_names(out);
}

} // namespace

Rcpp::List vorn_cpp(const arma::mat& x, const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const Rcpp::NumericVector& lambda, const double& d_max,
                    const unsigned& rank_max, const std::string& ignored_string,
                    const double& svd_tol, const std::string& loss, const double& loss_const,
                    const double& delta, double mu, const double& conv_tol, const int& max_iter,
                    arma::mat L, arma::mat Theta)
{
    const fit_inputs in{x,      x.n_rows, x.n_cols,       idx_NA,  idx_observed,
                        values, rank_max, ignored_string, svd_tol, loss_const,
                        delta,  conv_tol, max_iter};
    arma::mat Z(in.n, in.p, arma::fill::zeros);

    if (lambda.size() == 1) {
        return fit_one(in, lambda, d_max, loss, mu, L, Z, Theta);
    }
    return fit_path(in, lambda, d_max, loss, mu, L, Z, Theta);
}
