// Inverses and log determinants of many small symmetric positive definite
// matrices: the posterior precisions of the factor model behind the
// multiple imputations, one per pattern of missing answers.
#include <RcppArmadillo.h>

#include <stdexcept>

// a: double matrix, count x r^2, row g the column-major r x r matrix g.
// r: integer, the matrices' order.
// Returns the inverses in the same layout, with the attribute "log_det":
// the log determinant of each matrix of `a`.
extern "C" SEXP _Quvera_spd_inverses(SEXP a_sexp, SEXP r_sexp)
{
    BEGIN_RCPP
    const arma::mat a = Rcpp::as<arma::mat>(a_sexp);
    const int r = Rcpp::as<int>(r_sexp);
    if (r < 1 || a.n_cols != static_cast<arma::uword>(r) * static_cast<arma::uword>(r)) {
        throw std::invalid_argument("spd_inverses: `a` must hold r^2 columns for r >= 1");
    }
    arma::mat out(a.n_rows, a.n_cols);
    arma::vec log_det(a.n_rows);
    arma::mat m(r, r);
    arma::mat root(r, r);
    for (arma::uword g = 0; g < a.n_rows; ++g) {
        for (arma::uword k = 0; k < a.n_cols; ++k) m(k) = a(g, k);
        // The matrices are I plus a positive semi-definite matrix, so the
        // Cholesky factor exists unless an element is not finite.
        if (!arma::chol(root, m)) {
            throw std::runtime_error(
                "a posterior precision of the factor model is not positive definite");
        }
        log_det(g) = 2.0 * arma::accu(arma::log(root.diag()));
        const arma::mat inverse_root = arma::inv(arma::trimatu(root));
        const arma::mat inverse = inverse_root * inverse_root.t();
        // Exactly symmetric, for the Cholesky factors taken of it later.
        for (arma::uword j = 0; j < static_cast<arma::uword>(r); ++j) {
            for (arma::uword i = 0; i < static_cast<arma::uword>(r); ++i) {
                const double v = i <= j ? inverse(i, j) : inverse(j, i);
                out(g, i + j * r) = v;
            }
        }
    }
    Rcpp::NumericMatrix result = Rcpp::wrap(out);
    result.attr("log_det") = Rcpp::wrap(log_det);
    return result;
    END_RCPP
}
