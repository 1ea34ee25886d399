// Top-k singular triplets from a thick-restart Lanczos eigensolver applied
// to the smaller Gram matrix, without forming it.
#include "truncated_svd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Restarts allowed before the caller falls back to the exact decomposition.
constexpr int max_restarts = 100;

// Norm at or below which a new Lanczos direction is rounding noise (the
// Gram matrix is scaled to eigenvalues in [0, 1]): the basis then spans an
// invariant subspace.
constexpr double breakdown_norm = 1e-12;

// Smallest share lambda_k / ||A||_F^2 of the Gram matrix at which the k-th
// singular vectors are trusted: below it the Gram matrix has lost too many
// digits of sigma_k^2 (it carries those of sigma_1^2).
constexpr double min_relative_eigenvalue = 1e-8;

// y := G x = (A'A x) / f2 when A is tall (p <= n), (A A' x) / f2 otherwise,
// by two matrix-vector products over A; f2 = ||A||_F^2 keeps G's
// eigenvalues in [0, 1], so that one absolute floor on the tolerance below
// suits every matrix.
void gram_product(const arma::mat& A, const double scale, const bool tall, const double* x,
                  double* y, arma::vec& work)
{
    const int n = A.n_rows, p = A.n_cols, one = 1;
    const double unit = 1.0, zero = 0.0;
    const char* inner = tall ? "N" : "T";
    const char* outer = tall ? "T" : "N";
    arma::blas::gemv<double>(inner, &n, &p, &unit, A.memptr(), &n, x, &one, &zero, work.memptr(),
                             &one);
    arma::blas::gemv<double>(outer, &n, &p, &scale, A.memptr(), &n, work.memptr(), &one, &zero, y,
                             &one);
}

// Lanczos subspace size: twice the wanted count plus one, at least 20 and at
// most the dimension of the Gram matrix.
arma::uword subspace_size(const arma::uword k, const arma::uword dim)
{
    return std::min<arma::uword>(dim, std::max<arma::uword>(2 * k + 1, 20));
}

// A fixed spread over every direction, from a small linear congruential
// generator started at `seed`, so that runs repeat exactly.
void fixed_spread(arma::vec& v, const std::uint64_t seed)
{
    std::uint64_t state = 0x9E3779B97F4A7C15ull + seed;
    for (arma::uword i = 0; i < v.n_elem; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v[i] = static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    }
}

// w := w - B (B' w) with B the first `cols` columns of the basis, twice (the
// second pass recovers what rounding left of the first); returns the
// coefficients of both passes, summed.
arma::vec orthogonalise(arma::mat& basis, const arma::uword cols, arma::vec& w)
{
    const arma::mat B(basis.memptr(), basis.n_rows, cols, false, true);
    arma::vec h = B.t() * w;
    w -= B * h;
    const arma::vec h2 = B.t() * w;
    w -= B * h2;
    return h + h2;
}

} // namespace

bool truncated_svd::applies(const arma::uword n, const arma::uword p, const arma::uword k)
{
    const arma::uword dim = std::min(n, p);
    return k > 0 && subspace_size(k, dim) < dim;
}

// Thick-restart Lanczos (Wu and Simon): with the basis V of m + 1 orthonormal
// vectors, G V_m = V_m T + r e_m', T = V_m' G V_m. After each extension to m
// vectors the Ritz pairs of T are checked; when the top k have not all
// converged, the basis restarts from the leading l Ritz vectors (T becomes
// diag(theta_1..l)) and the residual direction, and is extended again. Every
// new vector is orthogonalised against the whole basis, so T is exact up to
// rounding and no spurious copies of converged pairs appear.
bool truncated_svd::compute(const arma::mat& A, const double frobenius2, const arma::uword k,
                            arma::mat& U, arma::vec& s, arma::mat& Vt)
{
    const arma::uword n = A.n_rows, p = A.n_cols;
    const bool tall = p <= n;
    const arma::uword dim = tall ? p : n;
    const arma::uword m = subspace_size(k, dim);
    const double scale = 1.0 / frobenius2;
    // Ritz values near zero are judged against this floor rather than
    // against themselves.
    const double floor = std::pow(std::numeric_limits<double>::epsilon(), 2.0 / 3.0);
    work.set_size(tall ? n : p);
    basis.set_size(dim, m + 1);
    T.zeros(m, m);

    // Warm start: consecutive iterations decompose nearly the same matrix, so
    // the previous vectors span most of the wanted subspace. One starting
    // vector: their sum, plus a fixed spread over every direction so that a
    // vector entering the top k is not missed.
    arma::vec w(dim);
    fixed_spread(w, 0);
    if (start.n_elem == dim) {
        w *= 0.1 / arma::norm(w);
        w += start;
    }
    basis.col(0) = w / arma::norm(w);

    arma::uword kept = 0;   // Ritz vectors carried over by the last restart
    double last_beta = 0.0; // norm of the residual direction, basis column m
    arma::vec theta;
    arma::mat Y;
    for (int restart = 0; restart <= max_restarts; ++restart) {
        // Extend the basis from kept + 1 to m + 1 vectors.
        for (arma::uword j = kept; j < m; ++j) {
            gram_product(A, scale, tall, basis.colptr(j), w.memptr(), work);
            const arma::vec h = orthogonalise(basis, j + 1, w);
            for (arma::uword i = 0; i <= j; ++i) T(i, j) = T(j, i) = h[i];
            double beta = arma::norm(w);
            if (!std::isfinite(beta)) return false;
            if (beta <= breakdown_norm) {
                // The basis spans an invariant subspace: continue from a
                // fresh direction orthogonal to it, with no coupling to it.
                fixed_spread(w, j + 1);
                orthogonalise(basis, j + 1, w);
                const double norm = arma::norm(w);
                if (!(norm > breakdown_norm)) return false;
                w /= norm;
                beta = 0.0;
            } else {
                w /= beta;
            }
            if (j + 1 < m) T(j + 1, j) = T(j, j + 1) = beta;
            basis.col(j + 1) = w;
            if (j + 1 == m) last_beta = beta;
        }

        // Ritz pairs, largest first; the residual of pair i is
        // |beta_m * y_i(m)|.
        if (!arma::eig_sym(theta, Y, T)) return false;
        theta = arma::flipud(theta);
        Y = arma::fliplr(Y);
        arma::uword converged = 0;
        for (arma::uword i = 0; i < k; ++i) {
            const double residual = std::abs(last_beta * Y(m - 1, i));
            if (residual < truncated_svd_tol * std::max(floor, std::abs(theta[i]))) ++converged;
        }
        if (converged == k) break;
        if (restart == max_restarts) return false;

        // Keep the wanted pairs and, as for implicit restarts, about half of
        // the others' room for those already converged.
        kept = k + std::min<arma::uword>(converged, (m - k) / 2);
        if (kept == 1 && m >= 6)
            kept = m / 2;
        else if (kept == 1 && m > 2)
            kept = 2;
        kept = std::min(kept, m - 1);
        const arma::mat leading = basis.cols(0, m - 1) * Y.cols(0, kept - 1);
        basis.cols(0, kept - 1) = leading;
        basis.col(kept) = basis.col(m);
        T.zeros();
        for (arma::uword i = 0; i < kept; ++i) T(i, i) = theta[i];
    }

    if (!(theta[k - 1] > min_relative_eigenvalue)) return false;
    arma::mat W = basis.cols(0, m - 1) * Y.cols(0, k - 1);

    // The other side's vectors times sigma come from one product with A; each
    // sigma is the norm of its column (or row), which carries full precision.
    const int ni = n, pi = p, ki = k;
    const double unit = 1.0, zero = 0.0;
    s.set_size(k);
    if (tall) {
        U.set_size(n, k);
        arma::blas::gemm<double>("N", "N", &ni, &ki, &pi, &unit, A.memptr(), &ni, W.memptr(), &pi,
                                 &zero, U.memptr(), &ni);
        for (arma::uword r = 0; r < k; ++r) {
            s[r] = arma::norm(U.col(r));
            U.col(r) /= s[r];
        }
        Vt = W.t();
    } else {
        Vt.set_size(k, p);
        arma::blas::gemm<double>("T", "N", &ki, &pi, &ni, &unit, W.memptr(), &ni, A.memptr(), &ni,
                                 &zero, Vt.memptr(), &ki);
        for (arma::uword r = 0; r < k; ++r) {
            s[r] = arma::norm(Vt.row(r));
            Vt.row(r) /= s[r];
        }
        U = W;
    }
    if (!s.is_finite() || !(s[k - 1] > 0.0)) return false;

    // The norms may break the Ritz values' order by a rounding; the selection
    // relies on non-increasing values.
    const arma::uvec order = arma::stable_sort_index(s, "descend");
    if (arma::any(order != arma::regspace<arma::uvec>(0, k - 1))) {
        s = s(order);
        U = U.cols(order);
        Vt = Vt.rows(order);
    }

    start = arma::sum(W, 1);
    return true;
}
