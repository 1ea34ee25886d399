// The ordinal latent model: each item's answers are a latent normal score
// cut at thresholds, the scores follow the factor model of factor_model.h,
// and an observed answer says only that its score lies between the
// thresholds of its category. The model is fitted by stochastic EM over the
// observed cells: each sweep draws every observed score from its normal
// given the row's other scores, truncated to its category's interval
// (Gibbs sampling, with the factors integrated out), and then re-estimates
// the factor model by EM on the drawn scores. After the burn-in the model is
// held, and the sweeps that remain average each row's posterior of the
// factors, which gives the predictive distribution of its missing scores.
#include "factor_model.h"

#include <Rmath.h>

#include <limits>
#include <utility>

namespace {

// A draw from N(m, s^2) truncated to (lo, hi), by inversion. The interval
// is first put on the lower side of the mean, where the normal distribution
// function keeps its precision; far out in the tail the inversion goes on
// the log scale, which resolves intervals beyond what the plain one can.
double truncated_normal(const double m, const double s, const double lo, const double hi)
{
    double a = (lo - m) / s, b = (hi - m) / s;
    const bool flip = a > 0;
    if (flip) {
        const double t = a;
        a = -b;
        b = -t;
    }
    double x;
    if (b > -5) {
        // Phi(x) = erfc(-x / sqrt(2)) / 2: the C library's erfc is several
        // times faster than R's pnorm(), and exact to the same few ulps.
        const double pa = 0.5 * std::erfc(-a * M_SQRT1_2), pb = 0.5 * std::erfc(-b * M_SQRT1_2);
        x = R::qnorm(pa + unif_rand() * (pb - pa), 0, 1, 1, 0);
    } else {
        const double la = R::pnorm(a, 0, 1, 1, 1), lb = R::pnorm(b, 0, 1, 1, 1);
        if (!(lb > -std::numeric_limits<double>::infinity())) {
            // Both bounds beyond what doubles resolve: the nearer one.
            x = b;
        } else {
            const double ratio = std::exp(la - lb);
            x = R::qnorm(lb + std::log(ratio + unif_rand() * (1 - ratio)), 0, 1, 1, 1);
        }
    }
    if (!std::isfinite(x)) x = std::isfinite(a) ? a : b;
    x = std::min(std::max(x, a), b);
    if (flip) x = -x;
    return m + s * x;
}

// The posterior of the factors shared by the rows of one pattern of
// observed items O: covariance C = P^-1 with P = I + sum_O b_j b_j' / psi_j,
// and per item of O the vector C b_j and b_j' C b_j. A row's posterior mean
// is then C s with s = sum_O b_j (y_j - mu_j) / psi_j, so rows of a pattern
// cost O(|O| r) each, and the Cholesky factorisation is paid once per
// pattern.
class pattern_posterior {
public:
    std::vector<double> C, Cb, q;

    explicit pattern_posterior(const int r) : C(r * r), r_(r), P_(r * r), W_(r * r) {}

    // `bt` holds the loadings item by item (B', r x p), so that each
    // item's b_j is contiguous.
    void compute(const em_result& model, const double* bt, const int* cols, const int count)
    {
        const int r = r_;
        Cb.assign(static_cast<size_t>(count) * r, 0.0);
        q.assign(count, 0.0);
        if (r == 0) return;
        std::fill(P_.begin(), P_.end(), 0.0);
        for (int a = 0; a < r; ++a) P_[a + a * r] = 1;
        for (int t = 0; t < count; ++t) {
            const int j = cols[t];
            const double* bj = bt + static_cast<size_t>(j) * r;
            const double psi = model.psi[j];
            for (int b = 0; b < r; ++b) {
                const double scaled = bj[b] / psi;
                for (int a = b; a < r; ++a) P_[a + b * r] += bj[a] * scaled;
            }
        }
        if (!cholesky_lower(P_.data(), r)) {
            throw std::runtime_error(
                "a posterior precision of the latent model is not positive definite");
        }
        inverse_from_cholesky(P_.data(), r, W_.data(), C.data());
        for (int t = 0; t < count; ++t) {
            const double* bj = bt + static_cast<size_t>(cols[t]) * r;
            double* v = &Cb[static_cast<size_t>(t) * r];
            double quad = 0;
            for (int a = 0; a < r; ++a) {
                double s = 0;
                for (int c = 0; c < r; ++c) s += C[a + c * r] * bj[c];
                v[a] = s;
                quad += bj[a] * s;
            }
            q[t] = quad;
        }
    }

    // m = C s for the row's cells (values `z`, columns `cols`).
    void mean(const em_result& model, const double* bt, const int* cols, const double* z,
              const int count, std::vector<double>& s, std::vector<double>& m) const
    {
        const int r = r_;
        std::fill(s.begin(), s.end(), 0.0);
        for (int t = 0; t < count; ++t) {
            const int j = cols[t];
            const double* bj = bt + static_cast<size_t>(j) * r;
            const double scaled = (z[t] - model.mu[j]) / model.psi[j];
            for (int a = 0; a < r; ++a) s[a] += bj[a] * scaled;
        }
        for (int a = 0; a < r; ++a) {
            double v = 0;
            for (int c = 0; c < r; ++c) v += C[a + c * r] * s[c];
            m[a] = v;
        }
    }

private:
    int r_;
    std::vector<double> P_, W_;
};

// The rows in the order of their pattern groups, and where each group
// starts in it: the rows of a group share one posterior covariance.
struct row_groups {
    std::vector<int> order, start;

    int size() const { return static_cast<int>(start.size()) - 1; }

    // The cells of group g's pattern, read off its first row: where they
    // begin and how many.
    std::pair<int, int> pattern(const observed_cells& cells, const int g) const
    {
        const int first = order[start[g]];
        return {cells.row_start[first], cells.row_start[first + 1] - cells.row_start[first]};
    }
};

row_groups group_rows(const Rcpp::IntegerVector& label, const int groups)
{
    row_groups out;
    out.start.assign(groups + 1, 0);
    for (R_xlen_t i = 0; i < label.size(); ++i) {
        if (label[i] == NA_INTEGER || label[i] < 1 || label[i] > groups) {
            throw std::invalid_argument("latent_sweeps: a row's group is out of range");
        }
        ++out.start[label[i]];
    }
    for (int g = 0; g < groups; ++g) out.start[g + 1] += out.start[g];
    out.order.resize(label.size());
    std::vector<int> next(out.start.begin(), out.start.end() - 1);
    for (R_xlen_t i = 0; i < label.size(); ++i) out.order[next[label[i] - 1]++] = static_cast<int>(i);
    return out;
}

// One round of EM for the factor model of the scores, the E step shared by
// the rows of each pattern: a group's rows add their posterior moments up,
// and each item of the pattern takes the group's sums once. The M step is
// that of run_factor_em(): per item, the regression of its scores on
// (1, f), and its unique variance, at least `floor`.
em_result grouped_em_round(const observed_cells& cells, const row_groups& rows,
                           const em_result& model, const arma::vec& floor)
{
    const int r = static_cast<int>(model.B.n_cols);
    const int q = r + 1;
    const arma::uword p = cells.p;
    const int packed = q * (q + 1) / 2;
    arma::mat S(packed, p, arma::fill::zeros), cross(q, p, arma::fill::zeros);
    arma::vec squares(p, arma::fill::zeros), counts(p, arma::fill::zeros);
    std::vector<double> E(packed), s(r), m(r), sum_m(r), sum_mm(r * r);
    pattern_posterior post(r);
    const arma::mat Bt = model.B.t();
    const double* bt = Bt.memptr();
    for (int g = 0; g < rows.size(); ++g) {
        const std::pair<int, int> at_pattern = rows.pattern(cells, g);
        const int begin = at_pattern.first, count = at_pattern.second;
        if (count == 0) continue;
        const int* cols = cells.col + begin;
        post.compute(model, bt, cols, count);
        std::fill(sum_m.begin(), sum_m.end(), 0.0);
        std::fill(sum_mm.begin(), sum_mm.end(), 0.0);
        const double size = rows.start[g + 1] - rows.start[g];
        for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
            const int i = rows.order[k];
            const double* z = cells.value + cells.row_start[i];
            post.mean(model, bt, cols, z, count, s, m);
            for (int a = 0; a < r; ++a) {
                sum_m[a] += m[a];
                for (int c = a; c < r; ++c) sum_mm[c + a * r] += m[a] * m[c];
            }
            for (int t = 0; t < count; ++t) {
                const int j = cols[t];
                cross(0, j) += z[t];
                for (int a = 0; a < r; ++a) cross(a + 1, j) += z[t] * m[a];
                squares(j) += z[t] * z[t];
            }
        }
        // E[(1, f)(1, f)'] summed over the group: its lower triangle, packed.
        int k = 0;
        E[k++] = size;
        for (int a = 0; a < r; ++a) E[k++] = sum_m[a];
        for (int b = 0; b < r; ++b) {
            for (int a = b; a < r; ++a) E[k++] = size * post.C[a + b * r] + sum_mm[a + b * r];
        }
        for (int t = 0; t < count; ++t) {
            const int j = cols[t];
            double* column = S.colptr(j);
            for (int a = 0; a < packed; ++a) column[a] += E[a];
            counts(j) += size;
        }
    }
    return factor_m_step(model, S, cross, squares, counts, floor);
}

} // namespace

// cells: the observed cells (`_Quvera_observed_cells`), their values the
//   latent scores to start from.
// lower, upper: double vectors, one per cell, the interval of its score;
//   a cell with lower == upper (a continuous column) keeps its value.
// label, groups: each row's pattern group (1-based) and their number.
// mu, B, psi: the factor model to start from (as for `_Quvera_factor_em`).
// sweeps, burn: integers; the first `burn` sweeps re-estimate the model
//   (`em_rounds` rounds of EM each), the others hold it and average.
// Returns list(mu, B, psi, value, mean, second): the model, the last drawn
// scores (one per cell), and per row the average posterior mean of the
// factors over the sweeps after the burn-in (n x r) with the second moment
// about it, the posterior covariance plus the spread of the means across
// sweeps (n x r^2, each row a column-major r x r matrix).
extern "C" SEXP _Quvera_latent_sweeps(SEXP cells_sexp, SEXP lower_sexp, SEXP upper_sexp,
                                      SEXP label_sexp, SEXP groups_sexp, SEXP mu_sexp,
                                      SEXP B_sexp, SEXP psi_sexp, SEXP sweeps_sexp,
                                      SEXP burn_sexp, SEXP em_rounds_sexp)
{
    BEGIN_RCPP
    Rcpp::RNGScope rng;
    observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const Rcpp::NumericVector lower(lower_sexp), upper(upper_sexp);
    const Rcpp::IntegerVector label(label_sexp);
    em_result model;
    model.mu = Rcpp::as<arma::vec>(mu_sexp);
    model.B = Rcpp::as<arma::mat>(B_sexp);
    model.psi = Rcpp::as<arma::vec>(psi_sexp);
    const int sweeps = Rcpp::as<int>(sweeps_sexp);
    const int burn = Rcpp::as<int>(burn_sexp);
    const int em_rounds = Rcpp::as<int>(em_rounds_sexp);
    const arma::uword p = cells.p;
    if (lower.size() != static_cast<R_xlen_t>(cells.count) ||
        upper.size() != static_cast<R_xlen_t>(cells.count) ||
        label.size() != static_cast<R_xlen_t>(cells.n) || model.mu.n_elem != p ||
        model.psi.n_elem != p || model.B.n_rows != p || !model.psi.is_finite() ||
        arma::any(model.psi <= 0) || sweeps <= burn || burn < 0 || em_rounds < 1) {
        throw std::invalid_argument("latent_sweeps: the model or the sweeps do not fit the data");
    }
    const row_groups rows = group_rows(label, Rcpp::as<int>(groups_sexp));
    const int r = static_cast<int>(model.B.n_cols);

    // The scores are drawn in a copy; the cells read them through it.
    std::vector<double> z(cells.value, cells.value + cells.count);
    cells.value = z.data();
    const arma::vec floor = variance_floor(cells, arma::vec(cells.n, arma::fill::ones));

    Rcpp::NumericMatrix mean(static_cast<int>(cells.n), r);
    Rcpp::NumericMatrix second(static_cast<int>(cells.n), r * r);
    std::vector<double> s(r), m(r);
    pattern_posterior post(r);
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        if (sweep < burn) {
            for (int round = 0; round < em_rounds; ++round) {
                model = grouped_em_round(cells, rows, model, floor);
            }
        }
        const bool averaging = sweep >= burn;
        const arma::mat Bt = model.B.t();
        const double* bt = Bt.memptr();
        for (int g = 0; g < rows.size(); ++g) {
            const std::pair<int, int> at_pattern = rows.pattern(cells, g);
            const int begin = at_pattern.first, count = at_pattern.second;
            if (count == 0) continue;
            const int* cols = cells.col + begin;
            post.compute(model, bt, cols, count);
            for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
                const int i = rows.order[k];
                const int at = cells.row_start[i];
                post.mean(model, bt, cols, &z[at], count, s, m);
                for (int t = 0; t < count; ++t) {
                    if (!(lower[at + t] < upper[at + t])) continue;
                    const int j = cols[t];
                    const double psi = model.psi[j];
                    const double* bj = bt + static_cast<size_t>(j) * r;
                    double fitted = 0;
                    for (int a = 0; a < r; ++a) fitted += bj[a] * m[a];
                    // The score given the row's other scores: the posterior
                    // less this cell's own part, by a rank-one downdate.
                    const double h = std::min(post.q[t] / psi, 1 - 1e-10);
                    const double centred = z[at + t] - model.mu[j];
                    const double loo = model.mu[j] + (fitted - h * centred) / (1 - h);
                    const double sd = std::sqrt(psi / (1 - h));
                    const double drawn = truncated_normal(loo, sd, lower[at + t], upper[at + t]);
                    const double step = (drawn - z[at + t]) / psi;
                    z[at + t] = drawn;
                    const double* Cb = &post.Cb[static_cast<size_t>(t) * r];
                    for (int a = 0; a < r; ++a) m[a] += Cb[a] * step;
                }
                // m m' is symmetric: its upper triangle is summed here and
                // mirrored once the sweeps are done.
                if (averaging) {
                    for (int c = 0; c < r; ++c) {
                        mean(i, c) += m[c];
                        for (int a = 0; a <= c; ++a) second(i, a + c * r) += m[a] * m[c];
                    }
                }
            }
        }
        Rcpp::checkUserInterrupt();
    }
    // Moments about the mean, plus the posterior covariance of the row's
    // pattern (the prior's for a row without answers).
    const double kept = sweeps - burn;
    const arma::mat Bt = model.B.t();
    for (int g = 0; g < rows.size(); ++g) {
        const std::pair<int, int> at_pattern = rows.pattern(cells, g);
        const int begin = at_pattern.first, count = at_pattern.second;
        post.compute(model, Bt.memptr(), cells.col + begin, count);
        for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
            const int i = rows.order[k];
            for (int a = 0; a < r; ++a) mean(i, a) /= kept;
            for (int c = 0; c < r; ++c) {
                for (int a = 0; a <= c; ++a) {
                    const double spread = second(i, a + c * r) / kept - mean(i, a) * mean(i, c);
                    second(i, a + c * r) = post.C[a + c * r] + spread;
                    second(i, c + a * r) = post.C[c + a * r] + spread;
                }
            }
        }
    }
    return Rcpp::List::create(
        Rcpp::Named("mu") = Rcpp::NumericVector(model.mu.begin(), model.mu.end()),
        Rcpp::Named("B") = Rcpp::wrap(model.B),
        Rcpp::Named("psi") = Rcpp::NumericVector(model.psi.begin(), model.psi.end()),
        Rcpp::Named("value") = Rcpp::NumericVector(z.begin(), z.end()),
        Rcpp::Named("mean") = mean, Rcpp::Named("second") = second);
    END_RCPP
}
