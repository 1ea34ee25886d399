// Top-k singular triplets from the Lanczos eigensolver of the Spectra library
// applied to the smaller Gram matrix, without forming it.
#include "truncated_svd.h"

// Eigen, which Spectra builds on, puts SSE vector types as template arguments;
// GCC warns that their alignment attributes are dropped there, once per
// instantiation. Harmless, and not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#include <Spectra/SymEigsSolver.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

// Restarts allowed before the caller falls back to the exact decomposition.
constexpr int max_restarts = 100;

// Smallest share lambda_k / ||A||_F^2 of the Gram matrix at which the k-th
// singular vectors are trusted: below it the Gram matrix has lost too many
// digits of sigma_k^2 (it carries those of sigma_1^2).
constexpr double min_relative_eigenvalue = 1e-8;

// G x = (A'A x) / f2 when A is tall (p <= n), (A A' x) / f2 otherwise, by
// two matrix-vector products over A; f2 = ||A||_F^2 keeps G's eigenvalues in
// [0, 1], where the solver's absolute floor on its tolerance is negligible.
class gram_product {
public:
    gram_product(const arma::mat& A, const double scale, arma::vec& work)
        : A(A), scale(scale), work(work), tall(A.n_cols <= A.n_rows) {}

    Eigen::Index rows() const { return tall ? A.n_cols : A.n_rows; }
    Eigen::Index cols() const { return rows(); }

    void perform_op(const double* x, double* y)
    {
        const int n = A.n_rows, p = A.n_cols, one = 1;
        const double unit = 1.0, zero = 0.0;
        const char* inner = tall ? "N" : "T";
        const char* outer = tall ? "T" : "N";
        arma::blas::gemv<double>(inner, &n, &p, &unit, A.memptr(), &n, x, &one,
                        &zero, work.memptr(), &one);
        arma::blas::gemv<double>(outer, &n, &p, &scale, A.memptr(), &n, work.memptr(), &one,
                        &zero, y, &one);
    }

private:
    const arma::mat& A;
    const double scale;
    arma::vec& work;
    const bool tall;
};

// Lanczos subspace size: twice the wanted count plus one, at least 20 and at
// most the dimension of the Gram matrix (the solver's own default).
Eigen::Index subspace_size(const arma::uword k, const arma::uword dim)
{
    return static_cast<Eigen::Index>(std::min<arma::uword>(dim, std::max<arma::uword>(2 * k + 1, 20)));
}

} // namespace

bool truncated_svd::applies(const arma::uword n, const arma::uword p, const arma::uword k)
{
    const arma::uword dim = std::min(n, p);
    return k > 0 && static_cast<arma::uword>(subspace_size(k, dim)) < dim;
}

bool truncated_svd::compute(const arma::mat& A, const double frobenius2, const arma::uword k,
                            arma::mat& U, arma::vec& s, arma::mat& Vt)
{
    const arma::uword n = A.n_rows, p = A.n_cols;
    const bool tall = p <= n;
    const arma::uword dim = tall ? p : n;
    work.set_size(tall ? n : p);

    gram_product op(A, 1.0 / frobenius2, work);
    Spectra::SymEigsSolver<double, Spectra::LARGEST_ALGE, gram_product>
        eigs(&op, static_cast<Eigen::Index>(k), subspace_size(k, dim));

    // Warm start: consecutive iterations decompose nearly the same matrix, so
    // the previous vectors span most of the wanted subspace. The solver takes
    // one starting vector; their sum, plus a fixed spread over every
    // direction so that a vector entering the top k is not missed.
    Spectra::SimpleRandom<double> rng(0);
    Eigen::VectorXd v0 = rng.random_vec(static_cast<Eigen::Index>(dim));
    if (start.n_elem == dim) {
        v0 *= 0.1 / v0.norm();
        v0 += Eigen::Map<const Eigen::VectorXd>(start.memptr(), dim);
    }
    eigs.init(v0.data());
    // The solver reports a breakdown of its inner eigendecomposition by an
    // exception; like non-convergence, that sends the caller to the exact
    // decomposition.
    try {
        eigs.compute(max_restarts, truncated_svd_tol, Spectra::LARGEST_ALGE);
    } catch (const std::exception&) {
        return false;
    }
    if (eigs.info() != Spectra::SUCCESSFUL) return false;

    const Eigen::VectorXd lambda = eigs.eigenvalues();
    if (!(lambda[k - 1] > min_relative_eigenvalue)) return false;
    const Eigen::MatrixXd vectors = eigs.eigenvectors();

    // The other side's vectors times sigma come from one product with A; each
    // sigma is the norm of its column (or row), which carries full precision.
    const int ni = n, pi = p, ki = k;
    const double unit = 1.0, zero = 0.0;
    arma::mat W(dim, k);
    std::copy(vectors.data(), vectors.data() + dim * k, W.memptr());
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
