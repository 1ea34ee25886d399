// The factor model y = mu + B f + e with f ~ N(0, I_r) and e ~ N(0, diag(psi)),
// shared by its maximum-likelihood fit (factor_em.cpp) and by the ordinal
// latent model, which fits it to latent normal scores (latent_model.cpp).
#ifndef QUVERA_FACTOR_MODEL_H
#define QUVERA_FACTOR_MODEL_H

#include "observed_cells.h"
#include "small_cholesky.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

// W = L^-1 for a lower triangular L (r x r, column-major): lower
// triangular too, with zeros above its diagonal.
inline void inverse_of_lower(const double* L, const int r, double* W)
{
    std::fill(W, W + r * r, 0.0);
    // The diagonal of W is that of L inverted: r divisions in all.
    for (int j = 0; j < r; ++j) W[j + j * r] = 1 / L[j + j * r];
    // Entry (i, j) below the diagonal is -W[i, i] sum_k L[i, k] W[k, j]
    // over k from j to i - 1. Columns j and j + 1 do not depend on each
    // other: they go side by side, each sum in its own order, so that one
    // sum's additions need not wait on the one before.
    int j = 0;
    for (; j + 1 < r; j += 2) {
        const int next = j + 1;
        double* left = W + j * r;
        double* right = W + next * r;
        left[next] = (0 - L[next + j * r] * left[j]) * W[next + next * r];
        for (int i = j + 2; i < r; ++i) {
            double s0 = 0 - L[i + j * r] * left[j], s1 = 0;
            for (int k = next; k < i; ++k) {
                const double l = L[i + k * r];
                s0 -= l * left[k];
                s1 -= l * right[k];
            }
            left[i] = s0 * W[i + i * r];
            right[i] = s1 * W[i + i * r];
        }
    }
    // The last column when r is odd has nothing below its diagonal.
}

// The inverse of L L' from W = L^-1, whole (both triangles): W' W. Entry
// (i, j) sums W[k, i] W[k, j] over k from i on; two rows go side by side.
inline void inverse_from_inverse_factor(const double* W, const int r, double* inverse)
{
    for (int j = 0; j < r; ++j) {
        const double* wj = W + j * r;
        int i = j;
        for (; i + 1 < r; i += 2) {
            const double* upper = W + i * r;
            const double* lower = upper + r;
            double s0 = 0 + upper[i] * wj[i], s1 = 0;
            for (int k = i + 1; k < r; ++k) {
                s0 += upper[k] * wj[k];
                s1 += lower[k] * wj[k];
            }
            inverse[i + j * r] = inverse[j + i * r] = s0;
            inverse[i + 1 + j * r] = inverse[j + (i + 1) * r] = s1;
        }
        if (i < r) inverse[i + j * r] = inverse[j + i * r] = W[i + i * r] * wj[i];
    }
}

// The inverse of L L' from its lower factor L, whole (both triangles).
inline void inverse_from_cholesky(const double* L, const int r, double* W, double* inverse)
{
    inverse_of_lower(L, r, W);
    inverse_from_inverse_factor(W, r, inverse);
}

// The posterior of a row's factors given its observed items O: precision
// P = I + sum_O b_j b_j' / psi_j, covariance C = P^-1 and mean
// m = C sum_O b_j (y_j - mu_j) / psi_j. `set_model()` keeps each item's
// b_j b_j' / psi_j, which every row adds up: its lower triangle, packed
// column after column, as the Cholesky factorisation reads only that.
class row_posterior {
public:
    std::vector<double> C;
    std::vector<double> m;
    double log_det = 0;

    explicit row_posterior(const int r)
        : C(r * r), m(r), r_(r), packed_(r * (r + 1) / 2), P_(r * r), W_(r * r), s_(r)
    {
    }

    void set_model(const arma::vec& mu, const arma::mat& B, const arma::vec& psi)
    {
        mu_ = &mu;
        psi_ = &psi;
        // Without factors there is nothing to transpose, and arma's
        // transpose of a p x 0 matrix reads through its null memory.
        if (B.n_cols == 0) {
            loadings_.set_size(0, B.n_rows);
        } else {
            loadings_ = B.t();
        }
        outer_by_item_.set_size(packed_.size(), B.n_rows);
        for (arma::uword j = 0; j < B.n_rows; ++j) {
            int k = 0;
            for (int b = 0; b < r_; ++b) {
                for (int a = b; a < r_; ++a) outer_by_item_(k++, j) = B(j, a) * B(j, b) / psi(j);
            }
        }
    }

    // C, m and log det P of row i.
    void compute(const observed_cells& cells, const arma::uword i)
    {
        // Without factors the posterior is empty; the items' empty tables
        // have no columns to read.
        if (r_ == 0) {
            log_det = 0;
            return;
        }
        const arma::vec& mu = *mu_;
        const arma::vec& psi = *psi_;
        const int size = static_cast<int>(packed_.size());
        std::fill(packed_.begin(), packed_.end(), 0.0);
        std::fill(s_.begin(), s_.end(), 0.0);
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            const int j = cells.col[t];
            const double scaled = (cells.value[t] - mu(j)) / psi(j);
            const double* outer = outer_by_item_.colptr(j);
            const double* b = loadings_.colptr(j);
            for (int a = 0; a < size; ++a) packed_[a] += outer[a];
            for (int a = 0; a < r_; ++a) s_[a] += b[a] * scaled;
        }
        // P = I + the packed sum, in its lower triangle.
        int k = 0;
        for (int b = 0; b < r_; ++b) {
            for (int a = b; a < r_; ++a) P_[a + b * r_] = packed_[k++] + (a == b);
        }
        if (!cholesky_lower(P_.data(), r_)) {
            throw std::runtime_error(
                "a posterior precision of the factor model is not positive definite");
        }
        log_det = 0;
        for (int a = 0; a < r_; ++a) log_det += 2 * std::log(P_[a + a * r_]);
        inverse_from_cholesky(P_.data(), r_, W_.data(), C.data());
        for (int a = 0; a < r_; ++a) {
            double v = 0;
            for (int b = 0; b < r_; ++b) v += C[a + b * r_] * s_[b];
            m[a] = v;
        }
    }

    // b_j, the loadings of item j (r values).
    const double* loading(const arma::uword j) const { return loadings_.colptr(j); }

private:
    int r_;
    const arma::vec* mu_ = nullptr;
    const arma::vec* psi_ = nullptr;
    arma::mat loadings_;
    arma::mat outer_by_item_;
    std::vector<double> packed_, P_, W_, s_;
};

struct em_result {
    arma::vec mu;
    arma::mat B;
    arma::vec psi;
    int rounds = 0;
};

// Each item's least unique variance, from the variance of its answers.
arma::vec variance_floor(const observed_cells& cells, const arma::vec& weight);

// The M step of EM: per item j, the regression of its values on (1, f)
// from the normal equations S_j c = cross_j (S's column j holds S_j's lower
// triangle, packed column after column), and its unique variance
// (squares_j - c' cross_j) / counts_j, at least floor_j. An item whose
// equations are singular keeps its coefficients.
em_result factor_m_step(const em_result& model, const arma::mat& S, const arma::mat& cross,
                        const arma::vec& squares, const arma::vec& counts, const arma::vec& floor);

// EM from `model` over the cells, rows weighted by `weight`: at most
// `iterations` rounds, fewer once no parameter moves by more than `tol`.
em_result run_factor_em(const observed_cells& cells, em_result model, const arma::vec& weight,
                        int iterations, double tol);

#endif
