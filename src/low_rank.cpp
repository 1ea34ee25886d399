// Low-rank step: the thin decomposition of L + Theta / rho by LAPACK's
// divide-and-conquer driver on preallocated buffers (for a tall matrix, of
// the triangular factor of its QR factorisation), or its top rank_max
// triplets when that is faster, then shrinkage, selection and the rebuild of Z.
#include "low_rank.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {

// The truncated decomposition is used when rank_max is at most this share of
// min(n, p): it computes only the rank_max triplets the selection can keep,
// and above this share that saves too little to pay for its iterations
// (bench/README.md, Findings, has the crossover).
constexpr double crossover_share = 0.2;

// A matrix with at least this many times more rows than columns is
// decomposed through its QR factorisation: the triangular factor's
// decomposition gives s and V, and Z is rebuilt from A and V alone, which
// spares forming Q and U.
constexpr unsigned qr_min_aspect = 2;

// LAPACK counts rows, columns and workspace in 32-bit signed integers.
[[noreturn]] void fail_too_large_for_lapack(const arma::uword n, const arma::uword p)
{
    std::ostringstream message;
    message << "a " << n << "x" << p
            << " matrix is too large to decompose: LAPACK counts its rows, columns and "
               "workspace in 32-bit signed integers";
    throw std::logic_error(message.str());
}

void check_lapack_size(const unsigned n, const unsigned p)
{
    if (n > static_cast<unsigned>(INT_MAX) || p > static_cast<unsigned>(INT_MAX)) {
        fail_too_large_for_lapack(n, p);
    }
}

} // namespace

bool truncated_is_faster(const unsigned n, const unsigned p, const unsigned rank_max)
{
    const double min_dim = std::min(n, p);
    return truncated_svd::applies(n, p, rank_max) && rank_max <= crossover_share * min_dim;
}

low_rank_step::low_rank_step(const unsigned n, const unsigned p, const unsigned rank_max,
                             const svd_method method)
    : n_rows(n), n_cols(p), rank_max(rank_max), use_truncated(false),
      use_gram(method == svd_method::gram && p <= n), use_qr(false)
{
    check_lapack_size(n, p);
    if (use_gram) return;
    switch (method) {
    case svd_method::exact:
        use_truncated = false;
        break;
    case svd_method::truncated:
        use_truncated = truncated_svd::applies(n, p, rank_max);
        break;
    default:
        use_truncated = truncated_is_faster(n, p, rank_max);
    }
    use_qr = !use_truncated && p > 0 && n / p >= qr_min_aspect;
}

// A := Theta / rho + L, element by element, into `out` and, when given, into
// `copy` as well. Returns false when an element is infinite or NaN, which no
// decomposition accepts; sets frobenius2 to the sum of squares of A.
bool low_rank_step::form_input(const arma::mat& L, const arma::mat& Theta, const double rho,
                               arma::mat& out, double& frobenius2, arma::mat* copy) const
{
    const double* l = L.memptr();
    const double* theta = Theta.memptr();
    double* a = out.memptr();
    double* b = copy ? copy->memptr() : nullptr;
    const arma::uword len = L.n_elem;
    // a - a is 0 for a finite a and NaN otherwise, so one sum tells both.
    double nonfinite = 0.0, squares = 0.0;
    for (arma::uword i = 0; i < len; ++i) {
        const double v = theta[i] / rho + l[i];
        a[i] = v;
        if (b) b[i] = v;
        nonfinite += v - v;
        squares += v * v;
    }
    frobenius2 = squares;
    return nonfinite == 0.0;
}

// Thin decomposition of A by dgesdd, which destroys A. The LAPACK workspace
// is sized by a query on the first call and kept for the run.
bool low_rank_step::decompose_exact(arma::mat& A)
{
    int n = A.n_rows, p = A.n_cols, min_dim = std::min(n, p), ld_vt = min_dim;
    if (min_dim == 0) return false;
    char jobz = 'S';
    U.set_size(A.n_rows, min_dim);
    s.set_size(min_dim);
    Vt.set_size(min_dim, A.n_cols);
    int info = 0;
    if (work.empty() || work_rows != A.n_rows) {
        work_rows = A.n_rows;
        double query = 0.0;
        int lwork = -1;
        iwork.resize(8 * static_cast<size_t>(min_dim));
        arma::lapack::gesdd<double>(&jobz, &n, &p, A.memptr(), &n, s.memptr(), U.memptr(), &n,
                                    Vt.memptr(), &ld_vt, &query, &lwork, iwork.data(), &info);
        if (info != 0 || !(query < INT_MAX)) fail_too_large_for_lapack(A.n_rows, A.n_cols);
        work.resize(static_cast<size_t>(query));
    }
    int lwork = static_cast<int>(work.size());
    arma::lapack::gesdd<double>(&jobz, &n, &p, A.memptr(), &n, s.memptr(), U.memptr(), &n,
                                Vt.memptr(), &ld_vt, work.data(), &lwork, iwork.data(), &info);
    return info == 0;
}

// Singular values and right singular vectors of a tall A from the thin
// decomposition of R in A = QR, given a copy of A in Z's storage, which the
// factorisation overwrites (A itself is kept for the rebuild). U holds R's
// left vectors, which the rebuild does not need.
bool low_rank_step::decompose_qr(arma::mat& Z)
{
    int n = n_rows, p = n_cols, info = 0;
    tau.set_size(n_cols);
    if (qr_work.empty()) {
        double query = 0.0;
        int lwork = -1;
        arma::lapack::geqrf<double>(&n, &p, Z.memptr(), &n, tau.memptr(), &query, &lwork, &info);
        if (info != 0 || !(query < INT_MAX)) fail_too_large_for_lapack(n_rows, n_cols);
        qr_work.resize(std::max(1.0, query));
    }
    int lwork = static_cast<int>(qr_work.size());
    arma::lapack::geqrf<double>(&n, &p, Z.memptr(), &n, tau.memptr(), qr_work.data(), &lwork,
                                &info);
    if (info != 0) return false;
    R_factor.zeros(n_cols, n_cols);
    for (arma::uword j = 0; j < n_cols; ++j) {
        for (arma::uword i = 0; i <= j; ++i) R_factor(i, j) = Z(i, j);
    }
    return decompose_exact(R_factor);
}

// Right singular vectors and values of A from the eigendecomposition of
// G = A'A (p x p), largest first. Eigenvalues below a relative 1e-13 of the
// largest carry no digits of their singular value and count as zero.
bool low_rank_step::decompose_gram(const arma::mat& A_in)
{
    G = A_in.t() * A_in;
    // Squares of huge elements overflow; such a G has no decomposition.
    if (!G.is_finite()) return false;
    arma::mat eigenvectors;
    if (!arma::eig_sym(eigenvalues, eigenvectors, G, "dc")) return false;
    const arma::uword p = eigenvalues.n_elem;
    const double floor = 1e-13 * std::max(eigenvalues.max(), 0.0);
    s.set_size(p);
    Vt.set_size(p, n_cols);
    for (arma::uword r = 0; r < p; ++r) {
        const arma::uword from = p - 1 - r;
        const double lambda = eigenvalues[from];
        s[r] = lambda > floor ? std::sqrt(lambda) : 0.0;
        Vt.row(r) = eigenvectors.col(from).t();
    }
    return true;
}

// Z := A V_k diag(1 - shrink / s_k) V_k', which equals U_k diag(s_k - shrink) V_k'
// since A v_r = s_r u_r. Here s holds the shrunken values s_r - shrink.
// With few kept values the product goes through the n x k matrix A V_k
// (4npk operations), otherwise through the p x p matrix W (2np^2).
void low_rank_step::rebuild_from_right_vectors(const arma::uword k, const double shrink,
                                               arma::mat& Z)
{
    if (k == 0) {
        Z.zeros();
        return;
    }
    const arma::mat Vk = Vt.rows(0, k - 1).t();
    arma::mat scaled = Vk;
    for (arma::uword r = 0; r < k; ++r) scaled.col(r) *= s[r] / (s[r] + shrink);
    const int n = n_rows, p = n_cols, ki = static_cast<int>(k);
    const double unit = 1.0, zero = 0.0;
    if (2 * k < n_cols) {
        W.set_size(n_rows, k);
        arma::blas::gemm<double>("N", "N", &n, &ki, &p, &unit, A.memptr(), &n, scaled.memptr(), &p,
                                 &zero, W.memptr(), &n);
        arma::blas::gemm<double>("N", "T", &n, &p, &ki, &unit, W.memptr(), &n, Vk.memptr(), &p,
                                 &zero, Z.memptr(), &n);
        return;
    }
    W = scaled * Vk.t();
    arma::blas::gemm<double>("N", "N", &n, &p, &p, &unit, A.memptr(), &n, W.memptr(), &p, &zero,
                             Z.memptr(), &n);
}

// Z := (U_k diag(s_k)) Vt_k, scaling U's kept columns in place. The product
// sums over r in increasing order for each cell, as the direct loop would.
void low_rank_step::rebuild(const arma::uword k, arma::mat& Z)
{
    if (k == 0) {
        Z.zeros();
        return;
    }
    for (arma::uword r = 0; r < k; ++r) U.col(r) *= s[r];
    const int n = n_rows, p = n_cols, ki = k, ld_u = U.n_rows, ld_vt = Vt.n_rows;
    const double unit = 1.0, zero = 0.0;
    arma::blas::gemm<double>("N", "N", &n, &p, &ki, &unit, U.memptr(), &ld_u, Vt.memptr(), &ld_vt,
                             &zero, Z.memptr(), &n);
}

double* low_rank_step::input_buffer()
{
    if (!use_gram) return nullptr;
    A.set_size(n_rows, n_cols);
    return A.memptr();
}

arma::uword low_rank_step::update(const arma::mat& L, const arma::mat& Theta, const double rho,
                                  const double shrink, const double svd_tol, arma::mat& Z,
                                  double& kept_sum, const low_rank_input* formed)
{
    // Decomposition of A, held in Z until Z is rebuilt (or in A, for the
    // routes that rebuild Z from it). A failed one leaves no singular values.
    double frobenius2 = 0.0;
    const bool keep_input = use_gram || use_qr;
    bool ok = false;
    if (formed && use_gram) {
        frobenius2 = formed->frobenius2;
        ok = formed->finite;
    } else {
        if (keep_input) A.set_size(n_rows, n_cols);
        ok = form_input(L, Theta, rho, keep_input ? A : Z, frobenius2, use_qr ? &Z : nullptr);
    }
    // No singular value exceeds the Frobenius norm, so when the shrinkage
    // takes even that down to svd_tol (s_1 <= shrink + svd_tol) nothing can be
    // kept and Z is zero: the decomposition is skipped. The margin covers the
    // rounding of both norms.
    const bool none_kept = ok && std::isfinite(frobenius2) &&
                           shrink + svd_tol >= std::sqrt(frobenius2) * (1.0 + 1e-10) + 1e-300;
    if (none_kept) {
        s.reset();
    } else if (ok && use_gram) {
        ok = decompose_gram(A);
    } else if (ok && use_qr) {
        ok = decompose_qr(Z);
    } else if (ok && use_truncated && frobenius2 > 0.0 && std::isfinite(frobenius2)) {
        ok = truncated.compute(Z, frobenius2, rank_max, U, s, Vt);
        if (!ok) {
            truncated.forget_start();
            ok = decompose_exact(Z);
        }
    } else if (ok) {
        ok = decompose_exact(Z);
    }
    if (!ok || none_kept) s.reset();

    arma::uword k = shrink_and_select(shrink, svd_tol, kept_sum);
    if (use_gram) {
        rebuild_from_right_vectors(k, shrink, Z);
    } else if (!use_qr) {
        rebuild(k, Z);
    } else if (k == 0 || s[k - 1] > 0.0) {
        rebuild_from_right_vectors(k, shrink, Z);
    } else {
        // A kept value at or below the shrinkage (only a negative svd_tol
        // keeps one) scales A v by 1 - shrink / s, which is unbounded as s
        // goes to zero: this iteration takes U from the decomposition of A.
        std::copy(A.begin(), A.end(), Z.begin());
        if (!decompose_exact(Z)) s.reset();
        k = shrink_and_select(shrink, svd_tol, kept_sum);
        rebuild(k, Z);
    }
    return k;
}

// Shrinkage, not clamped at zero, then selection of the leading values
// strictly above svd_tol, at most rank_max of them.
arma::uword low_rank_step::shrink_and_select(const double shrink, const double svd_tol,
                                             double& kept_sum)
{
    s -= shrink;
    kept_sum = 0.0;
    arma::uword k = 0;
    if (rank_max > 0) {
        for (arma::uword r = 0; r < s.n_elem; ++r) {
            if (s[r] > svd_tol) {
                kept_sum += s[r];
                ++k;
            }
            if (k == rank_max) break;
        }
    }
    return k;
}
