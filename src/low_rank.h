// Low-rank step of the ADMM iteration: decomposition of L + Theta / rho,
// shrinkage and selection of its singular values, and the rebuild of Z.
#ifndef QUVERA_LOW_RANK_H
#define QUVERA_LOW_RANK_H

#include <RcppArmadillo.h>
#include <vector>

#include "truncated_svd.h"

// Which decomposition the low-rank step uses. automatic picks, from the shape
// and rank_max, whichever of the two is faster; exact is the thin
// divide-and-conquer decomposition, truncated the top-rank_max one; gram,
// for tall matrices (p <= n, else exact), the eigendecomposition of A'A.
enum class svd_method { automatic, exact, truncated, gram };

// Whether the truncated decomposition is expected to beat the exact one for
// an n x p matrix when at most rank_max singular values can be kept.
bool truncated_is_faster(unsigned n, unsigned p, unsigned rank_max);

// What update() needs to know of an input A = L + Theta / rho that its
// caller formed in input_buffer(): its sum of squares and whether every
// element is finite.
struct low_rank_input {
    double frobenius2 = 0.0;
    bool finite = true;
};

// Buffers of the low-rank step, allocated once per run and reused by every
// iteration. A = L + Theta / rho is formed in Z's own storage: Z's incoming
// contents are never read, and Z is rebuilt once A is no longer needed.
class low_rank_step {
public:
    low_rank_step(unsigned n, unsigned p, unsigned rank_max, svd_method method);

    // Z := sum over the k kept r of (U(i,r) * (s(r) - shrink)) * V(j,r), from
    // the decomposition of L + Theta / rho; a shrunken value is kept when it
    // is strictly above svd_tol, at most rank_max of them. A failed
    // decomposition counts as one with no singular values. Returns k and
    // sets kept_sum to the sum of the kept shrunken values.
    // When `formed` is given, input_buffer() already holds A, formed by the
    // caller with the arithmetic of form_input(), and the step takes it as
    // it stands.
    arma::uword update(const arma::mat& L, const arma::mat& Theta, double rho, double shrink,
                       double svd_tol, arma::mat& Z, double& kept_sum,
                       const low_rank_input* formed = nullptr);

    // The n x p buffer, column-major, in which update() expects a formed
    // input, or nullptr when this route forms A in Z's own storage (where
    // the caller cannot place it ahead of the step).
    double* input_buffer();

    // After update(): the shrunken singular values in non-increasing order
    // (the first k of them are those of Z) and their right singular vectors
    // as the rows of right_vectors().
    const arma::vec& shrunken_values() const { return s; }
    const arma::mat& right_vectors() const { return Vt; }

private:
    bool form_input(const arma::mat& L, const arma::mat& Theta, double rho, arma::mat& out,
                    double& frobenius2, arma::mat* copy) const;
    bool decompose_exact(arma::mat& A);
    bool decompose_gram(const arma::mat& A);
    bool decompose_qr(arma::mat& Z);
    arma::uword shrink_and_select(double shrink, double svd_tol, double& kept_sum);
    void rebuild(arma::uword k, arma::mat& Z);
    void rebuild_from_right_vectors(arma::uword k, double shrink, arma::mat& Z);

    unsigned n_rows, n_cols, rank_max;
    bool use_truncated;
    bool use_gram;
    // Tall matrices in the exact regime go through A = QR (see low_rank.cpp).
    bool use_qr;
    // The gram method and the QR route keep A = L + Theta / rho apart from
    // Z; the gram method also keeps A'A. Both rebuild Z as
    // A V_k diag(1 - shrink / s_k) V_k' without U, through W: p x p, or
    // n x k when few values are kept.
    arma::mat A, G, W;
    arma::vec eigenvalues;
    // Factors of the last decomposition: U is n x r, s holds r values and
    // Vt is r x p (V transposed, as LAPACK returns it), with r = min(n, p)
    // for the exact decomposition and rank_max for the truncated one. The
    // QR route leaves R's left vectors (p x p) in U.
    arma::mat U;
    arma::vec s;
    arma::mat Vt;
    // LAPACK workspace of the exact decomposition, sized on first use and
    // again when the decomposed matrix changes its number of rows.
    std::vector<double> work;
    std::vector<int> iwork;
    arma::uword work_rows = 0;
    // QR route: the triangular factor, the reflectors' scales and the
    // factorisation's workspace.
    arma::mat R_factor;
    arma::vec tau;
    std::vector<double> qr_work;
    truncated_svd truncated;
};

#endif
