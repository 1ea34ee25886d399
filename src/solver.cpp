// ADMM solver: one iteration shared by the three losses, which differ only in
// the loss handed to the observed-cell pass.
#include "solver.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

double truncated(const double& d, const double& c)
{
    const double a = std::abs(d);
    return (c < a) ? c : a;
}

double pseudo_huber(const double& d, const double& c)
{
    const double r = d / c;
    const double u = r * r + 1.0;
    const double w = std::sqrt(u) - 1.0;
    return w * (c * c);
}

namespace {

// Losses of a residual d = candidate - data value.
struct absolute_loss {
    double operator()(const double d) const { return std::abs(d); }
};

struct truncated_loss {
    double c;
    double operator()(const double d) const { return truncated(d, c); }
};

// Same operations in the same order as pseudo_huber(), with c * c formed once,
// so the values agree bit for bit.
struct pseudo_huber_loss {
    double c;
    double c2;
    explicit pseudo_huber_loss(const double c_) : c(c_), c2(c_ * c_) {}
    double operator()(const double d) const
    {
        const double r = d / c;
        const double u = r * r + 1.0;
        const double w = std::sqrt(u) - 1.0;
        return w * c2;
    }
};

std::string shape(const arma::uword rows, const arma::uword cols)
{
    std::ostringstream out;
    out << rows << "x" << cols;
    return out.str();
}

// Armadillo's wording for element-wise operations on mismatched shapes.
void check_same_shape(const char* operation,
                      const arma::uword a_rows, const arma::uword a_cols,
                      const arma::uword b_rows, const arma::uword b_cols)
{
    if (a_rows != b_rows || a_cols != b_cols) {
        throw std::logic_error(std::string(operation) +
                               ": incompatible matrix dimensions: " +
                               shape(a_rows, a_cols) + " and " + shape(b_rows, b_cols));
    }
}

void check_two_columns(const char* name, const arma::umat& idx,
                       const unsigned n, const unsigned p)
{
    if (idx.n_cols < 2) {
        throw std::invalid_argument(std::string(name) + " is a " +
                                    shape(idx.n_rows, idx.n_cols) +
                                    " matrix; expected two columns (0-based row, column) for an " +
                                    shape(n, p) + " data matrix");
    }
}

void check_pairs_in_range(const arma::umat& idx, const unsigned n, const unsigned p)
{
    const arma::uword* rows = idx.colptr(0);
    const arma::uword* cols = idx.colptr(1);
    for (arma::uword r = 0; r < idx.n_rows; ++r) {
        if (rows[r] >= n || cols[r] >= p) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
    }
}

// Everything the passes index into is checked once, before the first
// iteration, so that no input can make them read or write outside a matrix.
// The shape checks come first, in the order the iteration itself makes them.
void check_run_inputs(const arma::mat& x, const unsigned n, const unsigned p,
                      const arma::umat& idx_NA, const arma::umat& idx_observed,
                      const arma::mat& values, const arma::mat& L,
                      const arma::mat& Z, const arma::mat& Theta)
{
    check_same_shape("addition", L.n_rows, L.n_cols, Theta.n_rows, Theta.n_cols);
    check_same_shape("subtraction", L.n_rows, L.n_cols, n, p);
    check_same_shape("subtraction", L.n_rows, L.n_cols, Z.n_rows, Z.n_cols);
    if (x.n_rows != n || x.n_cols != p) {
        throw std::invalid_argument("x is a " + shape(x.n_rows, x.n_cols) +
                                    " matrix; expected " + shape(n, p));
    }
    check_two_columns("idx_NA", idx_NA, n, p);
    check_two_columns("idx_observed", idx_observed, n, p);
    if (values.n_rows < 1 || values.n_cols < p) {
        throw std::invalid_argument("values is a " + shape(values.n_rows, values.n_cols) +
                                    " matrix; expected at least one row and one column per column of the " +
                                    shape(n, p) + " data matrix");
    }
    check_pairs_in_range(idx_NA, n, p);
    check_pairs_in_range(idx_observed, n, p);
}

// Index of the first candidate of column j nearest to -t, that is to
// Z(i,j) - Theta(i,j) / rho. Only a strictly smaller distance replaces the
// best, so ties go to the lower row and NaN never wins.
inline arma::uword nearest_candidate(const double* candidates, const arma::uword m,
                                     const double t)
{
    arma::uword best = 0;
    double best_distance = R_PosInf;
    for (arma::uword k = 0; k < m; ++k) {
        const double distance = std::abs(candidates[k] + t);
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

// Unobserved cells take the candidate nearest to the shifted low-rank estimate.
void unobserved_pass(const arma::umat& idx_NA, const arma::mat& values,
                     const double rho, const arma::mat& Z, const arma::mat& Theta,
                     arma::mat& L)
{
    const arma::uword* rows = idx_NA.colptr(0);
    const arma::uword* cols = idx_NA.colptr(1);
    const arma::uword m = values.n_rows;
    for (arma::uword r = 0; r < idx_NA.n_rows; ++r) {
        const arma::uword i = rows[r];
        const arma::uword j = cols[r];
        const double t = Theta.at(i, j) / rho - Z.at(i, j);
        const double* candidates = values.colptr(j);
        L.at(i, j) = candidates[nearest_candidate(candidates, m, t)];
    }
}

// Observed cells minimise loss(v - x(i,j)) + rho / 2 * (v - Z(i,j) + Theta(i,j) / rho)^2
// over the candidates v of their column; returns the sum of the chosen losses.
template <class Loss>
double observed_pass(const arma::mat& x, const arma::umat& idx_observed,
                     const arma::mat& values, const double rho, const Loss& loss,
                     const arma::mat& Z, const arma::mat& Theta, arma::mat& L)
{
    const arma::uword* rows = idx_observed.colptr(0);
    const arma::uword* cols = idx_observed.colptr(1);
    const arma::uword m = values.n_rows;
    double loss_sum = 0.0;
    for (arma::uword r = 0; r < idx_observed.n_rows; ++r) {
        const arma::uword i = rows[r];
        const arma::uword j = cols[r];
        const double t = Theta.at(i, j) / rho - Z.at(i, j);
        const double data = x.at(i, j);
        const double* candidates = values.colptr(j);
        arma::uword best = 0;
        double best_criterion = R_PosInf;
        double best_loss = loss(candidates[0] - data);
        for (arma::uword k = 0; k < m; ++k) {
            const double v = candidates[k];
            const double s = v + t;
            const double quad = ((s * s) * rho) * 0.5;
            const double l = loss(v - data);
            const double criterion = quad + l;
            if (criterion < best_criterion) {
                best_criterion = criterion;
                best = k;
                best_loss = l;
            }
        }
        L.at(i, j) = candidates[best];
        loss_sum += best_loss;
    }
    return loss_sum;
}

// Number of leading shrunken singular values kept (strictly above svd_tol,
// at most rank_max) and their sum.
arma::uword select_rank(const arma::vec& s, const unsigned rank_max,
                        const double svd_tol, double& kept_sum)
{
    kept_sum = 0.0;
    arma::uword k = 0;
    if (rank_max == 0) return 0;
    for (arma::uword r = 0; r < s.n_elem; ++r) {
        if (s[r] > svd_tol) {
            kept_sum += s[r];
            ++k;
        }
        if (k == rank_max) break;
    }
    return k;
}

// One ADMM run. Per iteration, with rho the current penalty parameter:
//   Z     = sum_{r<k} (s_r - penalty/rho) u_r v_r'  from the SVD of L + Theta/rho
//   L     = discrete minimiser over the candidates, cell by cell
//   Theta = Theta + rho (L - Z),  rho = delta * rho
//   objective = loss + penalty * kept_sum + <Theta, D> + rho/2 * ||D||_F
template <class Loss>
void admm_run(const arma::mat& x, const unsigned n, const unsigned p,
              const arma::umat& idx_NA, const arma::umat& idx_observed,
              const arma::mat& values, const double penalty, const unsigned rank_max,
              const double svd_tol, const Loss& loss, const double delta, double rho,
              const double conv_tol, const int& max_iter,
              arma::mat& L, arma::mat& Z, arma::mat& Theta,
              double& objective, bool& converged, int& nb_iter)
{
    objective = R_PosInf;
    converged = false;
    nb_iter = 0;
    if (nb_iter >= max_iter) return;

    check_run_inputs(x, n, p, idx_NA, idx_observed, values, L, Z, Theta);

    // Workspaces of the run, reused by every iteration.
    arma::mat A(n, p);
    arma::mat U;
    arma::vec s;
    arma::mat V;
    arma::mat D(n, p);

    while (nb_iter < max_iter) {
        check_same_shape("addition", L.n_rows, L.n_cols, Theta.n_rows, Theta.n_cols);

        // Low-rank step. A failed decomposition leaves U, s and V empty and
        // the iteration carries on with no singular values.
        A = L + Theta / rho;
        if (!arma::svd_econ(U, s, V, A, "both", "dc")) {
            U.reset();
            s.reset();
            V.reset();
        }
        s -= penalty / rho;
        double kept_sum = 0.0;
        const arma::uword k = select_rank(s, rank_max, svd_tol, kept_sum);

        // Z = U_k diag(s_k) V_k', scaling U's kept columns in place.
        if (k > 0) {
            U.head_cols(k).each_row() %= s.head(k).t();
            Z = U.head_cols(k) * V.head_cols(k).t();
        } else {
            Z.zeros();
        }

        // Discrete step: the observed pass runs last, so a cell listed in
        // both lists keeps the observed-cell value.
        unobserved_pass(idx_NA, values, rho, Z, Theta, L);
        const double loss_sum = observed_pass(x, idx_observed, values, rho, loss, Z, Theta, L);

        // Dual step with this iteration's rho, then rho grows.
        check_same_shape("subtraction", L.n_rows, L.n_cols, Z.n_rows, Z.n_cols);
        D = L - Z;
        Theta += D * rho;
        rho *= delta;
        ++nb_iter;

        const double previous = objective;
        objective = ((loss_sum + kept_sum * penalty) + arma::dot(Theta, D)) +
                    (arma::norm(D, "fro") * rho) * 0.5;

        // An infinite or NaN relative change never counts as converged.
        if (nb_iter >= 2) {
            const double change = (objective - previous) / previous;
            converged = std::isfinite(change) && std::abs(change) < conv_tol;
            if (converged) break;
        }
    }
}

} // namespace

void vorn_absolute(const arma::mat& x, const unsigned& n, const unsigned& p,
                   const arma::umat& idx_NA, const arma::umat& idx_observed,
                   const arma::mat& values, const double& penalty,
                   const unsigned& rank_max, const std::string& /* ignored_string */,
                   const double& svd_tol, const double& delta, double rho,
                   const double& conv_tol, const int& max_iter,
                   arma::mat& L, arma::mat& Z, arma::mat& Theta,
                   double& objective, bool& converged, int& nb_iter)
{
    admm_run(x, n, p, idx_NA, idx_observed, values, penalty, rank_max, svd_tol,
             absolute_loss(), delta, rho, conv_tol, max_iter,
             L, Z, Theta, objective, converged, nb_iter);
}

void vorn_truncated(const arma::mat& x, const unsigned& n, const unsigned& p,
                    const arma::umat& idx_NA, const arma::umat& idx_observed,
                    const arma::mat& values, const double& penalty,
                    const unsigned& rank_max, const std::string& /* ignored_string */,
                    const double& svd_tol, const double& loss_const,
                    const double& delta, double rho,
                    const double& conv_tol, const int& max_iter,
                    arma::mat& L, arma::mat& Z, arma::mat& Theta,
                    double& objective, bool& converged, int& nb_iter)
{
    admm_run(x, n, p, idx_NA, idx_observed, values, penalty, rank_max, svd_tol,
             truncated_loss{loss_const}, delta, rho, conv_tol, max_iter,
             L, Z, Theta, objective, converged, nb_iter);
}

void vorn_pseudo_huber(const arma::mat& x, const unsigned& n, const unsigned& p,
                       const arma::umat& idx_NA, const arma::umat& idx_observed,
                       const arma::mat& values, const double& penalty,
                       const unsigned& rank_max, const std::string& /* ignored_string */,
                       const double& svd_tol, const double& loss_const,
                       const double& delta, double rho,
                       const double& conv_tol, const int& max_iter,
                       arma::mat& L, arma::mat& Z, arma::mat& Theta,
                       double& objective, bool& converged, int& nb_iter)
{
    admm_run(x, n, p, idx_NA, idx_observed, values, penalty, rank_max, svd_tol,
             pseudo_huber_loss(loss_const), delta, rho, conv_tol, max_iter,
             L, Z, Theta, objective, converged, nb_iter);
}
