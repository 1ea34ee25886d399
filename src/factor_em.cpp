// Maximum-likelihood estimates of the factor model behind the multiple
// imputations, y = mu + B f + e with f ~ N(0, I_r) and e ~ N(0, diag(psi)),
// by EM over the observed cells, row by row. Rows carry weights, so that a
// bootstrap sample is its rows' counts rather than a copy of the data.
#include "factor_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

// Each item's least unique variance: 1e-3 of the variance of its answers
// (weighted, divided by the weight less one), at least 1e-3 * 1e-8; 1e-8
// where the variance is not defined.
arma::vec variance_floor(const observed_cells& cells, const arma::vec& weight)
{
    arma::vec total(cells.p, arma::fill::zeros), sum(cells.p, arma::fill::zeros),
        squares(cells.p, arma::fill::zeros);
    for (arma::uword i = 0; i < cells.n; ++i) {
        const double w = weight(i);
        if (w == 0) continue;
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            const int j = cells.col[t];
            total(j) += w;
            sum(j) += w * cells.value[t];
        }
    }
    const arma::vec mean = sum / total;
    for (arma::uword i = 0; i < cells.n; ++i) {
        const double w = weight(i);
        if (w == 0) continue;
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            const int j = cells.col[t];
            const double e = cells.value[t] - mean(j);
            squares(j) += w * e * e;
        }
    }
    arma::vec floor(cells.p);
    for (arma::uword j = 0; j < cells.p; ++j) {
        const double variance = squares(j) / (total(j) - 1);
        floor(j) = total(j) > 1 && std::isfinite(variance) ? 1e-3 * std::max(variance, 1e-8) : 1e-8;
    }
    return floor;
}

em_result factor_m_step(const em_result& model, const arma::mat& S, const arma::mat& cross,
                        const arma::vec& squares, const arma::vec& counts, const arma::vec& floor)
{
    const int r = static_cast<int>(model.B.n_cols);
    const int q = r + 1;
    arma::mat Sj(q, q);
    em_result next = model;
    for (arma::uword j = 0; j < S.n_cols; ++j) {
        int k = 0;
        for (int b = 0; b < q; ++b) {
            for (int a = b; a < q; ++a) Sj(a, b) = Sj(b, a) = S(k++, j);
        }
        arma::vec coef;
        if (!arma::solve(coef, Sj, cross.col(j), arma::solve_opts::no_approx)) continue;
        next.mu(j) = coef(0);
        for (int a = 0; a < r; ++a) next.B(j, a) = coef(a + 1);
        const double residual = squares(j) - arma::dot(coef, cross.col(j));
        next.psi(j) = std::max(residual / std::max(counts(j), 1.0), floor(j));
    }
    return next;
}

// EM from (mu, B, psi). E step, per row with observed items O: the factors'
// posterior precision P = I + sum_O b_j b_j' / psi_j, covariance C = P^-1 and
// mean m = C sum_O b_j (y_j - mu_j) / psi_j. M step, per item j: the
// regression of y_j on (1, f) over the rows where it is observed, with the
// normal equations S_j c_j = cross_j, S_j = sum w E[(1, f)(1, f)'] and
// cross_j = sum w y_j (1, m); then psi_j = (sum w y_j^2 - c_j' cross_j) /
// sum w, at least its floor. An item whose equations are singular keeps its
// coefficients.
em_result run_factor_em(const observed_cells& cells, em_result model, const arma::vec& weight,
                        const int iterations, const double tol)
{
    const int r = static_cast<int>(model.B.n_cols);
    const int q = r + 1;
    const arma::uword p = cells.p;
    const arma::vec floor = variance_floor(cells, weight);
    // S_j's lower triangle, packed column after column.
    const int packed = q * (q + 1) / 2;
    arma::mat S(packed, p), cross(q, p);
    arma::vec squares(p), counts(p);
    std::vector<double> E(packed);
    row_posterior post(r);
    const int rounds = r == 0 ? std::min(iterations, 1) : iterations;
    for (int round = 0; round < rounds; ++round) {
        post.set_model(model.mu, model.B, model.psi);
        S.zeros();
        cross.zeros();
        squares.zeros();
        counts.zeros();
        for (arma::uword i = 0; i < cells.n; ++i) {
            const double w = weight(i);
            const int begin = cells.row_start[i], end = cells.row_start[i + 1];
            if (w == 0 || begin == end) continue;
            post.compute(cells, i);
            const std::vector<double>& C = post.C;
            const std::vector<double>& m = post.m;
            // E[(1, f)(1, f)'], weighted: its lower triangle, packed.
            int k = 0;
            E[k++] = w;
            for (int a = 0; a < r; ++a) E[k++] = w * m[a];
            for (int b = 0; b < r; ++b) {
                for (int a = b; a < r; ++a) E[k++] = w * (C[a + b * r] + m[a] * m[b]);
            }
            for (int t = begin; t < end; ++t) {
                const int j = cells.col[t];
                const double v = cells.value[t];
                double* column = S.colptr(j);
                for (int a = 0; a < packed; ++a) column[a] += E[a];
                cross(0, j) += w * v;
                for (int a = 0; a < r; ++a) cross(a + 1, j) += w * v * m[a];
                squares(j) += w * v * v;
                counts(j) += w;
            }
        }
        const em_result next = factor_m_step(model, S, cross, squares, counts, floor);
        const double change = std::max({arma::abs(next.mu - model.mu).max(),
                                        r > 0 ? arma::abs(next.B - model.B).max() : 0.0,
                                        arma::abs(next.psi - model.psi).max()});
        model = next;
        model.rounds = round + 1;
        if (change < tol) break;
    }
    return model;
}


// cells: the observed cells of the standardised answers, from
//   `_Quvera_observed_cells`.
// mu, psi: double vectors of length p, the starting means and unique
//   variances (psi > 0).
// B: double matrix p x r, the starting loadings (r may be 0).
// weight: double vector of length n, each row's weight (a bootstrap count),
//   or NULL for ones.
// iterations: integer, the most rounds of EM; tol: double, the change of
//   every parameter below which it stops.
// Returns list(mu, B, psi, rounds).
extern "C" SEXP _Quvera_factor_em(SEXP cells_sexp, SEXP mu_sexp, SEXP B_sexp, SEXP psi_sexp,
                                  SEXP weight_sexp, SEXP iterations_sexp, SEXP tol_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    em_result start;
    start.mu = Rcpp::as<arma::vec>(mu_sexp);
    start.B = Rcpp::as<arma::mat>(B_sexp);
    start.psi = Rcpp::as<arma::vec>(psi_sexp);
    const arma::vec weight = Rf_isNull(weight_sexp) ? arma::vec(cells.n, arma::fill::ones)
                                                    : Rcpp::as<arma::vec>(weight_sexp);
    const int iterations = Rcpp::as<int>(iterations_sexp);
    const double tol = Rcpp::as<double>(tol_sexp);

    if (start.mu.n_elem != cells.p || start.psi.n_elem != cells.p || start.B.n_rows != cells.p ||
        weight.n_elem != cells.n || !start.psi.is_finite() || arma::any(start.psi <= 0) ||
        !weight.is_finite() || arma::any(weight < 0)) {
        throw std::invalid_argument("factor_em: the model or the weights do not fit the data");
    }
    const em_result out = run_factor_em(cells, start, weight, iterations, tol);
    return Rcpp::List::create(Rcpp::Named("mu") = Rcpp::NumericVector(out.mu.begin(), out.mu.end()),
                              Rcpp::Named("B") = Rcpp::wrap(out.B),
                              Rcpp::Named("psi") =
                                  Rcpp::NumericVector(out.psi.begin(), out.psi.end()),
                              Rcpp::Named("rounds") = out.rounds);
    END_RCPP
}

// cells, mu, B, psi: as for `_Quvera_factor_em` (r >= 1).
// label: integer vector of length n, each row's pattern group (1-based);
//   groups: integer, their number. Rows of a group share their observed
//   items, so their covariance.
// Returns list(mean, cov): the posterior means, n x r, and covariances,
// groups x r^2 (each column-major r x r), with the attribute "log_det": the
// log determinant of each group's precision P.
extern "C" SEXP _Quvera_factor_posterior(SEXP cells_sexp, SEXP mu_sexp, SEXP B_sexp, SEXP psi_sexp,
                                         SEXP label_sexp, SEXP groups_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const arma::vec mu = Rcpp::as<arma::vec>(mu_sexp);
    const arma::mat B = Rcpp::as<arma::mat>(B_sexp);
    const arma::vec psi = Rcpp::as<arma::vec>(psi_sexp);
    const Rcpp::IntegerVector label(label_sexp);
    const int groups = Rcpp::as<int>(groups_sexp);

    const int r = static_cast<int>(B.n_cols);
    if (r < 1 || mu.n_elem != cells.p || psi.n_elem != cells.p || B.n_rows != cells.p ||
        !psi.is_finite() || arma::any(psi <= 0) || label.size() != static_cast<R_xlen_t>(cells.n) ||
        groups < 0) {
        throw std::invalid_argument(
            "factor_posterior: the model or the groups do not fit the data");
    }
    for (R_xlen_t i = 0; i < label.size(); ++i) {
        if (label[i] == NA_INTEGER || label[i] < 1 || label[i] > groups) {
            throw std::invalid_argument("factor_posterior: a row's group is out of range");
        }
    }
    row_posterior post(r);
    post.set_model(mu, B, psi);
    Rcpp::NumericMatrix mean(static_cast<int>(cells.n), r);
    Rcpp::NumericMatrix cov(groups, r * r);
    Rcpp::NumericVector log_det(groups);
    for (arma::uword i = 0; i < cells.n; ++i) {
        post.compute(cells, i);
        for (int a = 0; a < r; ++a) mean(static_cast<int>(i), a) = post.m[a];
        const int g = label[i] - 1;
        for (int k = 0; k < r * r; ++k) cov(g, k) = post.C[k];
        log_det[g] = post.log_det;
    }
    cov.attr("log_det") = log_det;
    return Rcpp::List::create(Rcpp::Named("mean") = mean, Rcpp::Named("cov") = cov);
    END_RCPP
}
