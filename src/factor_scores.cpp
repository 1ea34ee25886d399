// Correlated normal scores for the missing answers of the multiple
// imputations, drawn through the factors: a row's scores share its factors'
// posterior draw, as its missing answers share the uncertainty about them.
#include "observed_cells.h"
#include "small_cholesky.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// The factor model's quantities of one pattern group, from its covariance
// C = P^-1 of the factors (`cov`, r^2 values, column-major).
struct group_scores {
    int r;
    const arma::mat& B;
    const arma::vec& psi;

    group_scores(const arma::mat& B_, const arma::vec& psi_)
        : r(static_cast<int>(B_.n_cols)), B(B_), psi(psi_)
    {
    }

    double quad(const double* cov, const int j) const
    {
        double total = 0;
        for (int b = 0; b < r; ++b) {
            double v = 0;
            for (int a = 0; a < r; ++a) v += cov[a + b * r] * B(j, a);
            total += v * B(j, b);
        }
        return total;
    }

    // c_j = b_j' C b_j / ((b_j' C b_j + psi_j) k_j^2): the share of item j's
    // raised unit variance that the factors carry.
    double share(const double* cov, const int j, const double keep) const
    {
        const double q = quad(cov, j);
        return q / ((q + psi(j)) * keep * keep);
    }
};

// Marks each item observed in row i.
void mark_observed(const observed_cells& cells, const arma::uword i, std::vector<char>& seen)
{
    std::fill(seen.begin(), seen.end(), 0);
    for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) seen[cells.col[t]] = 1;
}

} // namespace

// cells: the observed cells of the standardised answers
//   (`_Quvera_observed_cells`); the other cells are the missing answers.
// B: double matrix p x r (r >= 1), psi: double vector of length p, the
//   imputation's factor model.
// cov: double matrix groups x r^2, each pattern group's posterior covariance
//   of the factors (column-major r x r).
// label: integer vector of length n, each row's group (1-based).
// attenuation: double matrix n x p, each missing answer's attenuation k
//   (from its donor pool), or NULL for none.
// Returns list(u, usable): u, n x p, for each missing answer of a row of a
// usable group the normal score's probability; NA elsewhere. A group is
// usable when c_j < 1 at each of its missing items, with k_j the mean of
// its rows' attenuations (1 for a row missing one answer); the others are
// left to the caller.
//
// A row's score for missing item j is w_j = b_j' f / (s_j k_j) +
// sqrt(1 - c_j) e_j, with f ~ N(0, C) shared by the row's items, e_j
// independent N(0, 1) and s_j^2 = b_j' C b_j + psi_j: unit variances and
// correlations R_ij / (k_i k_j), those of the conditional covariance
// B_M C B_M' + diag(psi_M) raised by the attenuations.
extern "C" SEXP _Quvera_factor_scores(SEXP cells_sexp, SEXP B_sexp, SEXP psi_sexp, SEXP cov_sexp,
                                      SEXP label_sexp, SEXP attenuation_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const arma::mat B = Rcpp::as<arma::mat>(B_sexp);
    const arma::vec psi = Rcpp::as<arma::vec>(psi_sexp);
    const Rcpp::NumericMatrix cov(cov_sexp);
    const Rcpp::IntegerVector label(label_sexp);
    const bool attenuated = !Rf_isNull(attenuation_sexp);
    const Rcpp::NumericMatrix attenuation =
        attenuated ? Rcpp::NumericMatrix(attenuation_sexp) : Rcpp::NumericMatrix(0, 0);

    const arma::uword n = cells.n, p = cells.p;
    const int r = static_cast<int>(B.n_cols);
    const int groups = cov.nrow();
    if (r < 1 || B.n_rows != p || psi.n_elem != p || cov.ncol() != r * r ||
        label.size() != static_cast<R_xlen_t>(n) ||
        (attenuated && (static_cast<arma::uword>(attenuation.nrow()) != n ||
                        static_cast<arma::uword>(attenuation.ncol()) != p))) {
        throw std::invalid_argument("factor_scores: the model or the groups do not fit the data");
    }
    for (R_xlen_t i = 0; i < label.size(); ++i) {
        if (label[i] == NA_INTEGER || label[i] < 1 || label[i] > groups) {
            throw std::invalid_argument("factor_scores: a row's group is out of range");
        }
    }
    const group_scores model(B, psi);
    std::vector<char> seen(p);

    // Each group's attenuation per item: the mean over its rows, which share
    // its pattern; 1 where the pattern misses fewer than two answers.
    arma::mat keep;
    std::vector<double> size(groups, 0.0);
    for (arma::uword i = 0; i < n; ++i) size[label[i] - 1] += 1;
    if (attenuated) {
        keep.zeros(groups, p);
        for (arma::uword i = 0; i < n; ++i) {
            const int missing = static_cast<int>(p) - (cells.row_start[i + 1] - cells.row_start[i]);
            if (missing < 2) continue;
            mark_observed(cells, i, seen);
            const int g = label[i] - 1;
            for (arma::uword j = 0; j < p; ++j) {
                if (!seen[j]) keep(g, j) += attenuation(i, j) / size[g];
            }
        }
    }
    auto keep_of = [&](const int g, const arma::uword j) {
        return attenuated && keep(g, j) != 0 ? keep(g, j) : 1.0;
    };

    // A group is usable when every missing item's c_j < 1 and its
    // covariance has a Cholesky factor.
    std::vector<char> usable(groups, 0), checked(groups, 0);
    std::vector<double> C(r * r), root(r * r);
    auto read_cov = [&](const int g) {
        for (int k = 0; k < r * r; ++k) C[k] = cov(g, k);
    };
    for (arma::uword i = 0; i < n; ++i) {
        const int g = label[i] - 1;
        if (checked[g]) continue;
        checked[g] = 1;
        mark_observed(cells, i, seen);
        read_cov(g);
        root = C;
        bool ok = cholesky_lower(root.data(), r);
        for (arma::uword j = 0; j < p && ok; ++j) {
            if (!seen[j]) ok = model.share(C.data(), static_cast<int>(j), keep_of(g, j)) < 1 - 1e-6;
        }
        usable[g] = ok;
    }

    // The rows of usable groups, in order: f = L z with the lower Cholesky
    // factor L of C and z ~ N(0, I_r), then one e_j per missing item.
    Rcpp::RNGScope rng;
    Rcpp::NumericMatrix u(static_cast<int>(n), static_cast<int>(p));
    std::fill(u.begin(), u.end(), NA_REAL);
    std::vector<double> z(r), f(r);
    for (arma::uword i = 0; i < n; ++i) {
        const int g = label[i] - 1;
        if (!usable[g] || cells.row_start[i + 1] - cells.row_start[i] == static_cast<int>(p)) {
            continue;
        }
        read_cov(g);
        root = C;
        cholesky_lower(root.data(), r);
        for (int a = 0; a < r; ++a) z[a] = norm_rand();
        for (int a = 0; a < r; ++a) {
            double v = 0;
            for (int b = 0; b <= a; ++b) v += root[a + b * r] * z[b];
            f[a] = v;
        }
        mark_observed(cells, i, seen);
        for (arma::uword j = 0; j < p; ++j) {
            if (seen[j]) continue;
            const int item = static_cast<int>(j);
            const double q = model.quad(C.data(), item);
            const double k = keep_of(g, j);
            const double c = q / ((q + psi(j)) * k * k);
            double loading = 0;
            for (int a = 0; a < r; ++a) loading += B(j, a) * f[a];
            const double w = loading / (std::sqrt(q + psi(j)) * k) + std::sqrt(1 - c) * norm_rand();
            u(static_cast<int>(i), item) = R::pnorm(w, 0.0, 1.0, 1, 0);
        }
    }
    Rcpp::LogicalVector usable_out(groups);
    for (int g = 0; g < groups; ++g) usable_out[g] = usable[g];
    return Rcpp::List::create(Rcpp::Named("u") = u, Rcpp::Named("usable") = usable_out);
    END_RCPP
}
