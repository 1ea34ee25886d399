// Top singular triplets of a dense matrix by thick-restart Lanczos iterations
// on its smaller Gram matrix, warm-started from the previous call's vectors.
#ifndef QUVERA_TRUNCATED_SVD_H
#define QUVERA_TRUNCATED_SVD_H

#include <RcppArmadillo.h>

// Relative residual at which a Ritz pair of the Gram matrix counts as
// converged: ||G v - lambda v|| < tol * lambda, G = A'A or AA' scaled by
// 1 / ||A||_F^2. The singular values then carry a relative error of order
// tol^2 and the vectors an angle error of order tol * lambda / gap.
constexpr double truncated_svd_tol = 1e-8;

class truncated_svd {
public:
    truncated_svd() = default;

    // Whether the iterations work on a subspace smaller than min(n, p) when
    // k triplets are wanted; otherwise they would be an exact decomposition
    // done the slow way.
    static bool applies(arma::uword n, arma::uword p, arma::uword k);

    // The top k singular triplets of the n x p matrix A, whose squared
    // Frobenius norm is frobenius2 (> 0, finite), with 0 < k < min(n, p):
    // U is n x k, s holds the k values in non-increasing order and Vt is
    // k x p (leading dimension k). Returns false when the iterations did not
    // converge or a singular value is too small for its vectors to be
    // determined; the caller then decomposes A exactly.
    bool compute(const arma::mat& A, double frobenius2, arma::uword k, arma::mat& U, arma::vec& s,
                 arma::mat& Vt);

    // Drops the warm start, so the next call starts from a fixed vector.
    void forget_start() { start.reset(); }

private:
    // Sum of the last converged vectors on the Gram side (length min(n, p)),
    // plus a fixed spread; empty before the first success.
    arma::vec start;
    // Workspaces, sized on the first call and kept for the run.
    arma::vec work;  // n or p, the other side of one product
    arma::mat basis; // min(n, p) x (m + 1) Lanczos basis
    arma::mat T;     // m x m projection of the Gram matrix onto the basis
};

#endif
