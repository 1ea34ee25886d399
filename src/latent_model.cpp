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
#include "fused_sums.h"
#include "latent_checks.h"
#include "shared_passes.h"
#include "side_by_side.h"

#include <Rmath.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The draw of an observed answer's score from N(m, s^2), the normal given
// the respondent's other scores. With odds `careless` > 0 the answer may
// be careless, one drawn at random among the item's candidates, with prior
// odds `careless` per candidate against the model's probability of its
// interval: with the second uniform `v` it is taken as careless with that
// posterior probability (`was_careless`), and its score is then drawn
// untruncated, as a missing answer's would be. Otherwise the score is drawn
// truncated to (lo, hi), by inversion of the uniform `u`. The interval is
// first put on the lower side of the mean, where the normal distribution
// function keeps its precision; far out in the tail the inversion goes on
// the log scale, which resolves intervals beyond what the plain one can.
double answer_score(const double m, const double s, const double lo, const double hi,
                    const double u, const double careless, const double v, bool& was_careless)
{
    double a = (lo - m) / s, b = (hi - m) / s;
    const bool flip = a > 0;
    if (flip) {
        const double t = a;
        a = -b;
        b = -t;
    }
    // A careless answer says nothing of its score.
    auto is_careless = [&](const double mass) {
        return careless > 0 && v * (careless + mass) < careless;
    };
    double x;
    was_careless = false;
    if (b > -5) {
        // Phi(x) = erfc(-x / sqrt(2)) / 2: the C library's erfc is several
        // times faster than R's pnorm(), and exact to the same few ulps.
        const double pa = 0.5 * std::erfc(-a * M_SQRT1_2), pb = 0.5 * std::erfc(-b * M_SQRT1_2);
        if (is_careless(pb - pa)) {
            was_careless = true;
            return m + s * R::qnorm(u, 0, 1, 1, 0);
        }
        x = R::qnorm(pa + u * (pb - pa), 0, 1, 1, 0);
    } else {
        const double la = R::pnorm(a, 0, 1, 1, 1), lb = R::pnorm(b, 0, 1, 1, 1);
        const bool resolved = lb > -std::numeric_limits<double>::infinity();
        const double ratio = resolved ? std::exp(la - lb) : 1;
        if (is_careless(resolved ? std::exp(lb) * (1 - ratio) : 0)) {
            was_careless = true;
            return m + s * R::qnorm(u, 0, 1, 1, 0);
        }
        // Both bounds beyond what doubles resolve: the nearer one.
        x = resolved ? R::qnorm(lb + std::log(ratio + u * (1 - ratio)), 0, 1, 1, 1) : b;
    }
    if (!std::isfinite(x)) x = std::isfinite(a) ? a : b;
    x = std::min(std::max(x, a), b);
    if (flip) x = -x;
    return m + s * x;
}

// The rows in the order of their pattern groups, and where each group
// starts in it: the rows of a group share one posterior covariance.
struct row_groups {
    std::vector<int> order, start;

    int size() const { return static_cast<int>(start.size()) - 1; }

    // The cells of group g's pattern, read off its first row: where they
    // begin and how many (none for a group without rows, whose first row
    // would be another group's, or past the last).
    std::pair<int, int> pattern(const observed_cells& cells, const int g) const
    {
        if (start[g] == start[g + 1]) return {0, 0};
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

// The uniform draws of one fit's sweeps: xoshiro256+ seeded through
// splitmix64 from two draws of R's stream. A fit then draws the same
// numbers on R's thread or on another one, and its stream costs R's
// generator two draws, whatever the fit's size.
class sweep_stream {
public:
    sweep_stream(const double u1, const double u2)
    {
        uint64_t x = static_cast<uint64_t>(u1 * 4294967296.0) << 32 ^
                     static_cast<uint64_t>(u2 * 4294967296.0);
        for (uint64_t& word : s_) {
            x += 0x9e3779b97f4a7c15ULL;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }

    // A uniform draw in (0, 1): the top 53 bits, centred in their step.
    double operator()()
    {
        const uint64_t result = s_[0] + s_[3];
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = (s_[3] << 45) | (s_[3] >> 19);
        return (static_cast<double>(result >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t s_[4];
};

// The posterior of the factors shared by the rows of one pattern of
// observed items O: precision P = I + sum_O b_j b_j' / psi_j = L L',
// covariance C = P^-1, and a row's posterior mean m = C s with
// s = sum_O b_j (y_j - mu_j) / psi_j. The Cholesky factorisation of P is
// paid once per pattern, and what the rows need of it comes in one of two
// forms. The sweeps work on w = L^-1 s = sum_O y_j (y_j - mu_j) / psi_j,
// with y_j = L^-1 b_j: item j's fitted score is b_j' m = y_j' w, h_j =
// b_j' C b_j = |y_j|^2, and a change of its score moves w along y_j, so a
// row costs O(|O| r) and m = L^-T w is solved only when it is averaged.
// EM takes C, and for a pattern of many rows also the gains C b_j.
class pattern_posterior {
public:
    // C; per item of the pattern its gain C b_j, or in the sweeps' form
    // y_j; h_j; and L, its lower triangle packed column after column.
    std::vector<double> C, Cb, q, L;

    explicit pattern_posterior(const int r)
        : C(r * r), L(r * (r + 1) / 2), r_(r), packed_(r * (r + 1) / 2), P_(r * r), W_(r * r),
          by_row_(r * r), y_(r)
    {
    }

    // Each item's b_j b_j' / psi_j, its lower triangle packed column after
    // column, once per model, and their sum over all items: a pattern adds
    // up its items' terms, or takes those of the items it misses from the
    // sum when they are fewer. `bt` holds the loadings item by item (B',
    // r x p), so that each b_j is contiguous.
    void set_model(const em_result& model, const double* bt)
    {
        bt_ = bt;
        p_ = static_cast<int>(model.psi.n_elem);
        const size_t size = packed_.size();
        outer_.assign(size * p_, 0.0);
        all_.assign(size, 0.0);
        // A difference from the sum keeps its precision while no term
        // dwarfs the precision it leaves; an item of nearly no unique
        // variance is added, never taken away.
        large_.assign(p_, 0);
        any_large_ = false;
        for (int j = 0; j < p_; ++j) {
            const double* bj = bt + static_cast<size_t>(j) * r_;
            double* out = &outer_[j * size];
            int k = 0;
            double biggest = 0;
            for (int b = 0; b < r_; ++b) {
                const double scaled = bj[b] / model.psi[j];
                for (int a = b; a < r_; ++a) out[k++] = bj[a] * scaled;
                biggest = std::max(biggest, bj[b] * scaled);
            }
            large_[j] = biggest > 1e6;
            any_large_ = any_large_ || large_[j];
            for (size_t a = 0; a < size; ++a) all_[a] += out[a];
        }
    }

    // For the pattern's items `cols` (increasing): with `covariance` C, and
    // with `gains` the gains C b_j too; without it, with `gains` the
    // sweeps' form y_j and L. Either way h_j.
    void compute(const int* cols, const int count, const bool gains, const bool covariance)
    {
        const int r = r_;
        if (gains) {
            Cb.resize(static_cast<size_t>(count) * r);
            q.resize(count);
        }
        if (r == 0) return;
        sum_precision(cols, count);
        int k = 0;
        for (int b = 0; b < r; ++b) {
            for (int a = b; a < r; ++a) P_[a + b * r] = packed_[k++] + (a == b);
        }
        if (!cholesky_lower(P_.data(), r)) {
            throw std::runtime_error(
                "a posterior precision of the latent model is not positive definite");
        }
        if (covariance) {
            inverse_from_cholesky(P_.data(), r, W_.data(), C.data());
            if (!gains) return;
            for (int t = 0; t < count; ++t) {
                const double* bj = bt_ + static_cast<size_t>(cols[t]) * r;
                double* v = &Cb[static_cast<size_t>(t) * r];
                double quad = 0;
                for (int a = 0; a < r; ++a) {
                    double sum = 0;
                    for (int c = 0; c < r; ++c) sum += C[a + c * r] * bj[c];
                    v[a] = sum;
                    quad += bj[a] * sum;
                }
                q[t] = quad;
            }
            return;
        }
        if (!gains) return;
        const double* F = P_.data();
        k = 0;
        for (int b = 0; b < r; ++b) {
            for (int a = b; a < r; ++a) L[k++] = F[a + b * r];
        }
        // y_j = L^-1 b_j by forward substitution, with the diagonal's
        // reciprocals (W_'s first column is free here) and L's rows laid
        // out contiguously.
        double* reciprocal = W_.data();
        for (int a = 0; a < r; ++a) {
            reciprocal[a] = 1 / F[a + a * r];
            for (int c = 0; c < a; ++c) by_row_[c + a * r] = F[a + c * r];
        }
        // Four items at a time share each row of L: their sums are
        // independent, so their additions overlap rather than wait on each
        // other. Each item's arithmetic is the same as alone.
        int t = 0;
        for (; t + 3 < count; t += 4) {
            const double* b0 = bt_ + static_cast<size_t>(cols[t]) * r;
            const double* b1 = bt_ + static_cast<size_t>(cols[t + 1]) * r;
            const double* b2 = bt_ + static_cast<size_t>(cols[t + 2]) * r;
            const double* b3 = bt_ + static_cast<size_t>(cols[t + 3]) * r;
            double* y0 = &Cb[static_cast<size_t>(t) * r];
            double* y1 = y0 + r;
            double* y2 = y1 + r;
            double* y3 = y2 + r;
            double q0 = 0, q1 = 0, q2 = 0, q3 = 0;
            for (int a = 0; a < r; ++a) {
                double v0 = b0[a], v1 = b1[a], v2 = b2[a], v3 = b3[a];
                const double* row = &by_row_[static_cast<size_t>(a) * r];
                for (int c = 0; c < a; ++c) {
                    const double l = row[c];
                    v0 -= l * y0[c];
                    v1 -= l * y1[c];
                    v2 -= l * y2[c];
                    v3 -= l * y3[c];
                }
                const double inverse = reciprocal[a];
                y0[a] = v0 * inverse;
                y1[a] = v1 * inverse;
                y2[a] = v2 * inverse;
                y3[a] = v3 * inverse;
                q0 += y0[a] * y0[a];
                q1 += y1[a] * y1[a];
                q2 += y2[a] * y2[a];
                q3 += y3[a] * y3[a];
            }
            q[t] = q0;
            q[t + 1] = q1;
            q[t + 2] = q2;
            q[t + 3] = q3;
        }
        for (; t < count; ++t) {
            const double* bj = bt_ + static_cast<size_t>(cols[t]) * r;
            double* y = &Cb[static_cast<size_t>(t) * r];
            double quad = 0;
            for (int a = 0; a < r; ++a) {
                double v = bj[a];
                const double* row = &by_row_[static_cast<size_t>(a) * r];
                for (int c = 0; c < a; ++c) v -= row[c] * y[c];
                y[a] = v * reciprocal[a];
                quad += y[a] * y[a];
            }
            q[t] = quad;
        }
    }

    // C from a pattern's factor L, packed column after column as `L` holds
    // it: the covariance without the precision's sum and its factorisation
    // again, where the held gains keep the factor.
    void covariance_from_factor(const double* packed)
    {
        const int r = r_;
        int k = 0;
        for (int b = 0; b < r; ++b) {
            for (int a = b; a < r; ++a) P_[a + b * r] = packed[k++];
        }
        inverse_from_cholesky(P_.data(), r, W_.data(), C.data());
    }

    // m = C s for a row's cells (values `z`, columns `cols`), from C: the
    // way for a pattern of fewer rows than items, whose gains would cost
    // more than they save.
    void mean_from_covariance(const em_result& model, const int* cols, const double* z,
                              const int count, double* m)
    {
        const int r = r_;
        std::fill(y_.begin(), y_.end(), 0.0);
        add_scaled_terms(
            y_.data(), r, count,
            [&](const int t) { return bt_ + static_cast<size_t>(cols[t]) * r; },
            [&](const int t) { return (z[t] - model.mu[cols[t]]) / model.psi[cols[t]]; });
        for (int a = 0; a < r; ++a) m[a] = 0;
        for (int c = 0; c < r; ++c) {
            const double* column = &C[static_cast<size_t>(c) * r];
            for (int a = 0; a < r; ++a) m[a] += column[a] * y_[c];
        }
    }

private:
    // The packed sum over the pattern's items of b_j b_j' / psi_j.
    void sum_precision(const int* cols, const int count)
    {
        const size_t size = packed_.size();
        bool complement = p_ - count < count;
        // Only a model with such an item needs the pattern's missed items
        // looked through first.
        if (complement && any_large_) {
            for (int j = 0, t = 0; j < p_; ++j) {
                if (t < count && cols[t] == j) {
                    ++t;
                } else if (large_[j]) {
                    complement = false;
                    break;
                }
            }
        }
        if (!complement) {
            std::fill(packed_.begin(), packed_.end(), 0.0);
            add_terms<false>(packed_.data(), size, count, [&](const int t) {
                return &outer_[static_cast<size_t>(cols[t]) * size];
            });
            return;
        }
        std::copy(all_.begin(), all_.end(), packed_.begin());
        // The items the pattern misses, between its increasing columns.
        missed_.clear();
        for (int j = 0, t = 0; j < p_; ++j) {
            if (t < count && cols[t] == j) {
                ++t;
                continue;
            }
            missed_.push_back(j);
        }
        add_terms<true>(packed_.data(), size, static_cast<int>(missed_.size()), [&](const int k) {
            return &outer_[static_cast<size_t>(missed_[k]) * size];
        });
    }

    int r_, p_ = 0;
    const double* bt_ = nullptr;
    std::vector<double> packed_, P_, W_, by_row_, y_, outer_, all_;
    std::vector<int> missed_;
    std::vector<char> large_;
    bool any_large_ = false;
};

// m = C s for a row's cells (values `z`, columns `cols`) from its pattern's
// gains `Cb`; from the sweeps' y_j in their place, w = L^-1 s.
void posterior_mean(const em_result& model, const double* Cb, const int* cols, const double* z,
                    const int count, const int r, double* m)
{
    std::fill(m, m + r, 0.0);
    add_scaled_terms(
        m, r, count, [&](const int t) { return Cb + static_cast<size_t>(t) * r; },
        [&](const int t) { return (z[t] - model.mu[cols[t]]) / model.psi[cols[t]]; });
}

// m = L^-T w, with L lower triangular and packed column after column.
void solve_transposed(const double* L, const double* w, const int r, double* m)
{
    for (int a = r - 1; a >= 0; --a) {
        // Column a of L, from its diagonal down.
        const double* column = L + a * r - a * (a - 1) / 2;
        double v = w[a];
        for (int c = a + 1; c < r; ++c) v -= column[c - a] * m[c];
        m[a] = v / column[0];
    }
}

// The sweeps' y_j, h_j and factor L of every pattern under one held model,
// kept from the first sweep under it for the sweeps after, when they
// fit in `budget` doubles (r + 1 per observed item of each pattern, and
// L's r (r + 1) / 2).
class held_gains {
public:
    held_gains(const observed_cells& cells, const row_groups& rows, const int r,
               const double budget)
        : r_(r), packed_(r * (r + 1) / 2), offset_(rows.size() + 1, 0)
    {
        for (int g = 0; g < rows.size(); ++g) {
            offset_[g + 1] = offset_[g] + rows.pattern(cells, g).second;
        }
        keep_ = static_cast<double>(offset_.back()) * (r + 1) +
                    static_cast<double>(rows.size()) * packed_ <= budget;
    }

    bool kept() const { return keep_ && filled_; }
    const double* gains(const int g) const { return Cb_.data() + offset_[g] * r_; }
    const double* h(const int g) const { return q_.data() + offset_[g]; }
    const double* factor(const int g) const { return L_.data() + static_cast<size_t>(g) * packed_; }

    // Makes room for the patterns before a pass fills the cache, so that
    // the pass's chunks store their groups' side by side.
    void open()
    {
        if (!keep_ || filled_ || !Cb_.empty()) return;
        Cb_.resize(offset_.back() * r_);
        q_.resize(offset_.back());
        L_.resize(static_cast<size_t>(offset_.size() - 1) * packed_);
    }

    // Stores group g's while the cache is being filled.
    void store(const int g, const pattern_posterior& post)
    {
        if (!keep_ || filled_) return;
        std::copy(post.Cb.begin(), post.Cb.end(), Cb_.begin() + offset_[g] * r_);
        std::copy(post.q.begin(), post.q.end(), q_.begin() + offset_[g]);
        std::copy(post.L.begin(), post.L.end(), L_.begin() + static_cast<size_t>(g) * packed_);
    }

    void close() { filled_ = keep_; }

private:
    int r_;
    size_t packed_;
    std::vector<size_t> offset_;
    std::vector<double> Cb_, q_, L_;
    bool keep_ = false, filled_ = false;
};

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
    const int p = static_cast<int>(cells.p);
    const int packed = q * (q + 1) / 2;
    arma::mat S(packed, p, arma::fill::zeros), cross(q, p, arma::fill::zeros);
    arma::vec squares(p, arma::fill::zeros), counts(p, arma::fill::zeros);
    // The sums of the groups that hand theirs to every item, less the items
    // they miss: with few answers missing, the cheaper way round.
    std::vector<double> everyone(packed, 0.0);
    double everyone_count = 0;
    std::vector<double> E(packed), m(r), sum_m(r), sum_mm(r * r);
    pattern_posterior post(r);
    const arma::mat Bt = model.B.t();
    post.set_model(model, Bt.memptr());
    for (int g = 0; g < rows.size(); ++g) {
        const std::pair<int, int> at_pattern = rows.pattern(cells, g);
        const int begin = at_pattern.first, count = at_pattern.second;
        if (count == 0) continue;
        const int* cols = cells.col + begin;
        const double size = rows.start[g + 1] - rows.start[g];
        // Gains cost |O| r^2 and save r^2 per row.
        const bool gains = size > count;
        post.compute(cols, count, gains, true);
        std::fill(sum_m.begin(), sum_m.end(), 0.0);
        std::fill(sum_mm.begin(), sum_mm.end(), 0.0);
        for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
            const int i = rows.order[k];
            const double* z = cells.value + cells.row_start[i];
            if (gains) {
                posterior_mean(model, post.Cb.data(), cols, z, count, r, m.data());
            } else {
                post.mean_from_covariance(model, cols, z, count, m.data());
            }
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
        if (p - count < count) {
            for (int a = 0; a < packed; ++a) everyone[a] += E[a];
            everyone_count += size;
            // The pattern's columns are increasing: the items between them
            // are the ones it misses.
            for (int j = 0, t = 0; j < p; ++j) {
                if (t < count && cols[t] == j) {
                    ++t;
                    continue;
                }
                double* column = S.colptr(j);
                for (int a = 0; a < packed; ++a) column[a] -= E[a];
                counts(j) -= size;
            }
        } else {
            for (int t = 0; t < count; ++t) {
                const int j = cols[t];
                double* column = S.colptr(j);
                for (int a = 0; a < packed; ++a) column[a] += E[a];
                counts(j) += size;
            }
        }
    }
    for (int j = 0; j < p; ++j) {
        double* column = S.colptr(j);
        counts(j) += everyone_count;
        // An item nobody answered keeps its coefficients: its equations
        // must come out exactly singular, not as a difference's rounding.
        if (counts(j) == 0) {
            std::fill(column, column + packed, 0.0);
            continue;
        }
        for (int a = 0; a < packed; ++a) column[a] += everyone[a];
    }
    return factor_m_step(model, S, cross, squares, counts, floor);
}

// One fit of the latent model: its cells (their values the drawn scores,
// in `z`), the intervals of the scores, the rows' pattern groups, the model
// to start from and the sweeps to run; after run_sweeps(), the model, the
// last scores and the rows' posterior moments of the factors. It touches
// no R object, so that fits can run side by side on threads.
struct latent_fit {
    observed_cells cells;
    const double* lower = nullptr;
    const double* upper = nullptr;
    row_groups rows;
    em_result model;
    int sweeps = 0, burn = 0, em_rounds = 1;
    // The number of candidates of each column (0 for a continuous one), and
    // the share of careless answers: estimated in the burn-in from where it
    // starts, none when it starts at 0.
    const double* sizes = nullptr;
    double careless = 0;
    std::vector<double> z;
    arma::mat mean, second;
};

// The rows of a fit cut into chunks of whole pattern groups, about
// cells_per_chunk cells each, for passes whose chunks run on any thread;
// and where each chunk's uniform draws begin among a sweep's, the sweep
// drawing its cells in group order. A cell draws once for its score and
// once more for whether it is careless where its column's odds of
// careless answers are positive (`two_draws`).
struct row_chunks {
    std::vector<int> group_start;
    std::vector<std::size_t> draw_start;
    std::vector<char> two_draws;

    int count() const { return static_cast<int>(group_start.size()) - 1; }
};

constexpr int cells_per_chunk = 1024;

row_chunks chunk_rows(const latent_fit& fit, const std::vector<char>& two_draws)
{
    const observed_cells& cells = fit.cells;
    const row_groups& rows = fit.rows;
    row_chunks out;
    out.two_draws = two_draws;
    out.group_start.push_back(0);
    out.draw_start.push_back(0);
    std::size_t draws = 0;
    int in_chunk = 0;
    for (int g = 0; g < rows.size(); ++g) {
        const std::pair<int, int> at_pattern = rows.pattern(cells, g);
        const int* cols = cells.col + at_pattern.first;
        for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
            const int at = cells.row_start[rows.order[k]];
            for (int t = 0; t < at_pattern.second; ++t) {
                if (fit.lower[at + t] < fit.upper[at + t]) draws += 1 + two_draws[cols[t]];
            }
            in_chunk += at_pattern.second;
        }
        if (in_chunk >= cells_per_chunk || g + 1 == rows.size()) {
            out.group_start.push_back(g + 1);
            out.draw_start.push_back(draws);
            in_chunk = 0;
        }
    }
    return out;
}

// What one thread needs for a fit's rows: the pattern posteriors under the
// model of version `version`, and a row's vectors.
struct sweep_scratch {
    explicit sweep_scratch(const int r) : post(r), m(r), w(r) {}

    pattern_posterior post;
    std::vector<double> m, w;
    int version = -1;
};

// A fit's passes over its row chunks on this thread alone, in order, each
// drawing straight from the fit's stream.
class rows_alone {
public:
    rows_alone(sweep_stream& stream, const int r) : stream_(stream), scratch_(r) {}

    template <class Body>
    void draw_pass(const row_chunks& chunks, Body body)
    {
        auto uniform = [this] { return stream_(); };
        for (int c = 0; c < chunks.count(); ++c) body(c, scratch_, uniform);
    }

    template <class Body>
    void plain_pass(const row_chunks& chunks, Body body)
    {
        for (int c = 0; c < chunks.count(); ++c) body(c, scratch_);
    }

private:
    sweep_stream& stream_;
    sweep_scratch scratch_;
};

// A fit's passes over its row chunks on this thread (numbered `thread`)
// and on the threads of `desk` that help. The stream's draws for a stretch
// of chunks are taken first, in order, and each chunk then reads its own:
// the fit draws the numbers it draws alone.
class rows_shared {
public:
    rows_shared(sweep_stream& stream, const int r, help_desk& desk, const int thread,
                const int threads)
        : stream_(stream), r_(r), desk_(desk), thread_(thread), scratch_(threads)
    {
    }

    template <class Body>
    void draw_pass(const row_chunks& chunks, Body body)
    {
        // At most a million draws (8 MB) are held at a time.
        const std::size_t most = 1u << 20;
        for (int first = 0, last; first < chunks.count(); first = last) {
            const std::size_t base = chunks.draw_start[first];
            last = first + 1;
            while (last < chunks.count() && chunks.draw_start[last + 1] - base <= most) ++last;
            draws_.resize(chunks.draw_start[last] - base);
            for (double& u : draws_) u = stream_();
            desk_.run(last - first, thread_, [&](const int k, const int t) {
                const int c = first + k;
                const double* next = draws_.data() + (chunks.draw_start[c] - base);
                auto uniform = [&next] { return *next++; };
                body(c, scratch(t), uniform);
            });
        }
    }

    template <class Body>
    void plain_pass(const row_chunks& chunks, Body body)
    {
        desk_.run(chunks.count(), thread_,
                  [&](const int c, const int t) { body(c, scratch(t)); });
    }

private:
    // Only thread t touches its scratch.
    sweep_scratch& scratch(const int t)
    {
        if (!scratch_[t]) scratch_[t] = std::make_unique<sweep_scratch>(r_);
        return *scratch_[t];
    }

    sweep_stream& stream_;
    int r_;
    help_desk& desk_;
    int thread_;
    std::vector<double> draws_;
    std::vector<std::unique_ptr<sweep_scratch>> scratch_;
};

// The sweeps of `fit`, their passes over the rows run by `rows` (rows_alone
// or rows_shared), and `between_sweeps()` after each sweep.
template <class Rows, class Between>
void run_sweeps(latent_fit& fit, Rows& rows_pass, Between between_sweeps)
{
    const observed_cells& cells = fit.cells;
    const row_groups& rows = fit.rows;
    const double* lower = fit.lower;
    const double* upper = fit.upper;
    std::vector<double>& z = fit.z;
    em_result& model = fit.model;
    const int sweeps = fit.sweeps, burn = fit.burn;
    const int r = static_cast<int>(model.B.n_cols);
    const arma::vec floor = variance_floor(cells, arma::vec(cells.n, arma::fill::ones));
    arma::mat& mean = fit.mean;
    arma::mat& second = fit.second;
    // A fit of burn-in sweeps alone leaves its model and scores for sweeps
    // that average later, and has no moments.
    const bool averages = sweeps > burn;
    if (averages) {
        mean.zeros(cells.n, r);
        second.zeros(cells.n, static_cast<arma::uword>(r) * r);
    } else {
        mean.reset();
        second.reset();
    }
    std::vector<double> odds(cells.p);
    std::vector<char> two_draws(cells.p, 0);
    // Cut at the first sweep, once its columns' draws are known.
    row_chunks chunks;
    std::vector<double> drawn, careless;
    // The model is held after the burn-in, and with it every pattern's
    // gains: they are kept rather than recomputed when they take no more
    // room than the rows' second moments (or 8 MB).
    held_gains held(cells, rows, r, std::max(1e6, static_cast<double>(cells.n) * r * r));
    arma::mat Bt;
    int version = 0;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        if (sweep < burn) {
            for (int round = 0; round < fit.em_rounds; ++round) {
                model = grouped_em_round(cells, rows, model, floor);
            }
        }
        const bool averaging = sweep >= burn;
        if (sweep <= burn) {
            Bt = model.B.t();
            ++version;
        }
        const double* bt = Bt.memptr();
        const bool reuse = averaging && held.kept();
        // The last sweep of the burn-in draws under the model the sweeps
        // after it hold: its gains are the first ones kept.
        const bool storing = averages && (averaging || sweep == burn - 1) && !held.kept();
        if (storing) held.open();
        // A careless answer is any of the item's candidates alike.
        for (arma::uword j = 0; j < cells.p; ++j) {
            odds[j] = fit.sizes[j] > 0 ? fit.careless / ((1 - fit.careless) * fit.sizes[j]) : 0;
            two_draws[j] = odds[j] > 0;
        }
        if (two_draws != chunks.two_draws) {
            chunks = chunk_rows(fit, two_draws);
            drawn.assign(chunks.count(), 0);
            careless.assign(chunks.count(), 0);
        }
        rows_pass.draw_pass(chunks, [&](const int c, sweep_scratch& s, auto& uniform) {
            pattern_posterior& post = s.post;
            double* w = s.w.data();
            double* m = s.m.data();
            if (!reuse && s.version != version) {
                post.set_model(model, bt);
                s.version = version;
            }
            double drawn_count = 0, careless_count = 0;
            for (int g = chunks.group_start[c]; g < chunks.group_start[c + 1]; ++g) {
                const std::pair<int, int> at_pattern = rows.pattern(cells, g);
                const int begin = at_pattern.first, count = at_pattern.second;
                if (count == 0) continue;
                const int* cols = cells.col + begin;
                if (!reuse) {
                    post.compute(cols, count, true, false);
                    if (storing) held.store(g, post);
                }
                const double* gains = reuse ? held.gains(g) : post.Cb.data();
                const double* h_of = reuse ? held.h(g) : post.q.data();
                const double* factor = reuse ? held.factor(g) : post.L.data();
                for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
                    const int i = rows.order[k];
                    const int at = cells.row_start[i];
                    posterior_mean(model, gains, cols, &z[at], count, r, w);
                    for (int t = 0; t < count; ++t) {
                        if (!(lower[at + t] < upper[at + t])) continue;
                        const int j = cols[t];
                        const double psi = model.psi[j];
                        const double* y = gains + static_cast<size_t>(t) * r;
                        double fitted = 0;
                        for (int a = 0; a < r; ++a) fitted += y[a] * w[a];
                        // The score given the row's other scores: the
                        // posterior less this cell's own part, by a
                        // rank-one downdate.
                        const double h = std::min(h_of[t] / psi, 1 - 1e-10);
                        const double centred = z[at + t] - model.mu[j];
                        const double loo = model.mu[j] + (fitted - h * centred) / (1 - h);
                        const double sd = std::sqrt(psi / (1 - h));
                        const double u = uniform();
                        const double v = two_draws[j] ? uniform() : 1;
                        bool was_careless;
                        const double score = answer_score(loo, sd, lower[at + t], upper[at + t],
                                                          u, odds[j], v, was_careless);
                        drawn_count += 1;
                        careless_count += was_careless;
                        const double step = (score - z[at + t]) / psi;
                        z[at + t] = score;
                        for (int a = 0; a < r; ++a) w[a] += y[a] * step;
                    }
                    // m m' is symmetric: its upper triangle is summed here
                    // and mirrored once the sweeps are done.
                    if (averaging) {
                        solve_transposed(factor, w, r, m);
                        for (int b = 0; b < r; ++b) {
                            mean(i, b) += m[b];
                            for (int a = 0; a <= b; ++a) second(i, a + b * r) += m[a] * m[b];
                        }
                    }
                }
            }
            drawn[c] = drawn_count;
            careless[c] = careless_count;
        });
        if (storing) held.close();
        // The share of careless answers, from this sweep's draws (one in
        // the prior of each kind keeps it inside (0, 1)).
        if (!averaging && fit.careless > 0) {
            double drawn_count = 0, careless_count = 0;
            for (int c = 0; c < chunks.count(); ++c) {
                drawn_count += drawn[c];
                careless_count += careless[c];
            }
            fit.careless = (careless_count + 1) / (drawn_count + 2);
        }
        between_sweeps();
    }
    if (!averages) return;
    // Moments about the mean, plus the posterior covariance of the row's
    // pattern (the prior's for a row without answers).
    const double kept = sweeps - burn;
    Bt = model.B.t();
    ++version;
    const double* bt = Bt.memptr();
    rows_pass.plain_pass(chunks, [&](const int c, sweep_scratch& s) {
        pattern_posterior& post = s.post;
        if (s.version != version) {
            post.set_model(model, bt);
            s.version = version;
        }
        for (int g = chunks.group_start[c]; g < chunks.group_start[c + 1]; ++g) {
            const std::pair<int, int> at_pattern = rows.pattern(cells, g);
            const int begin = at_pattern.first, count = at_pattern.second;
            // A pattern's factor is held with its gains, but for a pattern
            // without answers, whose covariance is the prior's.
            if (held.kept() && count > 0 && r > 0) {
                post.covariance_from_factor(held.factor(g));
            } else {
                post.compute(cells.col + begin, count, false, true);
            }
            for (int k = rows.start[g]; k < rows.start[g + 1]; ++k) {
                const int i = rows.order[k];
                for (int a = 0; a < r; ++a) mean(i, a) /= kept;
                for (int b = 0; b < r; ++b) {
                    for (int a = 0; a <= b; ++a) {
                        const double spread = second(i, a + b * r) / kept - mean(i, a) * mean(i, b);
                        second(i, a + b * r) = post.C[a + b * r] + spread;
                        second(i, b + a * r) = post.C[b + a * r] + spread;
                    }
                }
            }
        }
    });
}

// Reads one fit's arguments (those of `_Quvera_latent_sweeps`) and checks
// them. The fit reads the R vectors in place: they must outlive it.
latent_fit read_latent_fit(SEXP cells_sexp, SEXP lower_sexp, SEXP upper_sexp, SEXP label_sexp,
                           SEXP groups_sexp, SEXP mu_sexp, SEXP B_sexp, SEXP psi_sexp,
                           SEXP sweeps_sexp, SEXP burn_sexp, SEXP em_rounds_sexp,
                           SEXP sizes_sexp, SEXP careless_sexp)
{
    // The intervals are read in place: they must be doubles already, not
    // a copy that would go with this function.
    if (TYPEOF(lower_sexp) != REALSXP || TYPEOF(upper_sexp) != REALSXP ||
        TYPEOF(sizes_sexp) != REALSXP) {
        throw std::invalid_argument(
            "latent_sweeps: the intervals and the columns' sizes must be double vectors");
    }
    latent_fit fit;
    fit.cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const Rcpp::NumericVector lower(lower_sexp), upper(upper_sexp);
    const Rcpp::IntegerVector label(label_sexp);
    fit.model.mu = Rcpp::as<arma::vec>(mu_sexp);
    fit.model.B = Rcpp::as<arma::mat>(B_sexp);
    fit.model.psi = Rcpp::as<arma::vec>(psi_sexp);
    fit.sweeps = Rcpp::as<int>(sweeps_sexp);
    fit.burn = Rcpp::as<int>(burn_sexp);
    fit.em_rounds = Rcpp::as<int>(em_rounds_sexp);
    const observed_cells& cells = fit.cells;
    const em_result& model = fit.model;
    const arma::uword p = cells.p;
    if (lower.size() != static_cast<R_xlen_t>(cells.count) ||
        upper.size() != static_cast<R_xlen_t>(cells.count) ||
        label.size() != static_cast<R_xlen_t>(cells.n) || model.mu.n_elem != p ||
        model.psi.n_elem != p || model.B.n_rows != p || !model.psi.is_finite() ||
        arma::any(model.psi <= 0) || fit.sweeps < 1 || fit.sweeps < fit.burn || fit.burn < 0 ||
        fit.em_rounds < 1 || Rf_xlength(sizes_sexp) != static_cast<R_xlen_t>(p)) {
        throw std::invalid_argument("latent_sweeps: the model or the sweeps do not fit the data");
    }
    fit.sizes = REAL(sizes_sexp);
    fit.careless = Rcpp::as<double>(careless_sexp);
    if (!(fit.careless >= 0 && fit.careless < 1)) {
        throw std::invalid_argument("latent_sweeps: the share of careless answers is not in [0, 1)");
    }
    fit.lower = lower.begin();
    fit.upper = upper.begin();
    fit.rows = group_rows(label, Rcpp::as<int>(groups_sexp));
    // The scores are drawn in a copy; the cells read them through it.
    fit.z.assign(cells.value, cells.value + cells.count);
    fit.cells.value = fit.z.data();
    return fit;
}

Rcpp::List latent_result(const latent_fit& fit)
{
    const em_result& model = fit.model;
    return Rcpp::List::create(
        Rcpp::Named("mu") = Rcpp::NumericVector(model.mu.begin(), model.mu.end()),
        Rcpp::Named("B") = Rcpp::wrap(model.B),
        Rcpp::Named("psi") = Rcpp::NumericVector(model.psi.begin(), model.psi.end()),
        Rcpp::Named("careless") = fit.careless,
        Rcpp::Named("value") = Rcpp::NumericVector(fit.z.begin(), fit.z.end()),
        Rcpp::Named("mean") = Rcpp::wrap(fit.mean), Rcpp::Named("second") = Rcpp::wrap(fit.second));
}

} // namespace

// cells: the observed cells (`_Quvera_observed_cells`), their values the
//   latent scores to start from.
// lower, upper: double vectors, one per cell, the interval of its score;
//   a cell with lower == upper (a continuous column) keeps its value.
// label, groups: each row's pattern group (1-based) and their number.
// mu, B, psi: the factor model to start from (as for `_Quvera_factor_em`).
// sweeps, burn: integers, 1 <= sweeps, burn <= sweeps; the first `burn`
//   sweeps re-estimate the model (`em_rounds` rounds of EM each), the
//   others hold it and average. With sweeps == burn nothing is averaged and
//   `mean` and `second` come back empty (0 x 0).
// sizes: double vector, each column's number of candidates (0: continuous).
// careless: the share of careless answers to start from, in [0, 1); 0 keeps
//   every answer as given (see answer_score()).
// Returns list(mu, B, psi, careless, value, mean, second): the model, the
//   share of careless answers it ended with, the last drawn
// scores (one per cell), and per row the average posterior mean of the
// factors over the sweeps after the burn-in (n x r) with the second moment
// about it, the posterior covariance plus the spread of the means across
// sweeps (n x r^2, each row a column-major r x r matrix). The draws come
// from a stream seeded by two uniform draws of R's (see sweep_stream).
extern "C" SEXP _Quvera_latent_sweeps(SEXP cells_sexp, SEXP lower_sexp, SEXP upper_sexp,
                                      SEXP label_sexp, SEXP groups_sexp, SEXP mu_sexp,
                                      SEXP B_sexp, SEXP psi_sexp, SEXP sweeps_sexp,
                                      SEXP burn_sexp, SEXP em_rounds_sexp, SEXP sizes_sexp,
                                      SEXP careless_sexp)
{
    BEGIN_RCPP
    Rcpp::RNGScope rng;
    latent_fit fit = read_latent_fit(cells_sexp, lower_sexp, upper_sexp, label_sexp, groups_sexp,
                                     mu_sexp, B_sexp, psi_sexp, sweeps_sexp, burn_sexp,
                                     em_rounds_sexp, sizes_sexp, careless_sexp);
    const double u1 = unif_rand(), u2 = unif_rand();
    sweep_stream stream(u1, u2);
    rows_alone rows(stream, static_cast<int>(fit.model.B.n_cols));
    run_sweeps(fit, rows, [] { Rcpp::checkUserInterrupt(); });
    return latent_result(fit);
    END_RCPP
}

// The checks a fold's fit gets on its thread: its hidden answers' cells
// (1-based rows and columns) and values, the columns, the levels and bins.
struct fold_checks {
    const int* rows = nullptr;
    const int* cols = nullptr;
    const double* truth = nullptr;
    std::size_t count = 0;
    check_columns columns;
    std::vector<double> levels, spreads;
    int bins = 1;
};

// Reads a fold's checks: list(rows, cols, truth, cuts, candidates,
// continuous, center, scale, levels, bins, spreads), as
// `_Quvera_latent_checks` takes them, the cells' rows and columns as
// integers.
fold_checks read_fold_checks(SEXP inputs)
{
    if (TYPEOF(inputs) != VECSXP || Rf_xlength(inputs) != 11) {
        throw std::invalid_argument("latent_sweeps_together: a fold's checks need 11 parts");
    }
    SEXP rows = VECTOR_ELT(inputs, 0), cols = VECTOR_ELT(inputs, 1), truth = VECTOR_ELT(inputs, 2);
    if (TYPEOF(rows) != INTSXP || TYPEOF(cols) != INTSXP || TYPEOF(truth) != REALSXP ||
        Rf_xlength(cols) != Rf_xlength(rows) || Rf_xlength(truth) != Rf_xlength(rows)) {
        throw std::invalid_argument(
            "latent_sweeps_together: a fold's hidden cells are not integer rows and columns with their values");
    }
    fold_checks out;
    out.rows = INTEGER(rows);
    out.cols = INTEGER(cols);
    out.truth = REAL(truth);
    out.count = static_cast<std::size_t>(Rf_xlength(rows));
    out.columns = read_check_columns(VECTOR_ELT(inputs, 3), VECTOR_ELT(inputs, 4), VECTOR_ELT(inputs, 5),
                                     VECTOR_ELT(inputs, 6), VECTOR_ELT(inputs, 7));
    out.levels = Rcpp::as<std::vector<double>>(VECTOR_ELT(inputs, 8));
    out.bins = Rcpp::as<int>(VECTOR_ELT(inputs, 9));
    out.spreads = Rcpp::as<std::vector<double>>(VECTOR_ELT(inputs, 10));
    if (out.bins < 1) throw std::invalid_argument("latent_sweeps_together: bins must be at least 1");
    return out;
}

// A fold's fit checked on its hidden answers.
check_result check_fold(const latent_fit& fit, const fold_checks& checks)
{
    const em_result& model = fit.model;
    std::vector<double> mean(checks.count), sd(checks.count);
    predictive_normal(fit.mean.memptr(), fit.second.memptr(), static_cast<int>(fit.mean.n_rows),
                      static_cast<int>(model.B.n_cols), model.mu.memptr(), model.B.memptr(),
                      model.psi.memptr(), static_cast<int>(model.psi.n_elem), checks.rows,
                      checks.cols, checks.count, mean.data(), sd.data());
    return check_answers(mean.data(), sd.data(), fit.careless, checks.cols, checks.truth,
                         checks.count, checks.columns, checks.levels, checks.bins, checks.spreads);
}

namespace {

// Several fits side by side: their arguments read, each fit's stream and a
// fold's checks, and the threads that run them, on R's thread and helpers
// (run_here()) or on threads of their own while R goes on (start()). The
// fits read R's vectors in place: the caller keeps them alive.
class fits_together {
public:
    fits_together(SEXP fits_sexp, const int threads) : threads_(threads)
    {
        if (TYPEOF(fits_sexp) != VECSXP) throw std::invalid_argument("fits must be a list");
        if (threads < 1) throw std::invalid_argument("threads must be at least 1");
        count_ = Rf_xlength(fits_sexp);
        fits_.resize(count_);
        checks_.resize(count_);
        checked_.assign(count_, 0);
        results_.resize(count_);
        failures_.resize(count_);
        streams_.reserve(count_);
        for (R_xlen_t f = 0; f < count_; ++f) {
            SEXP a = VECTOR_ELT(fits_sexp, f);
            if (TYPEOF(a) != VECSXP || Rf_xlength(a) != 15) {
                throw std::invalid_argument("latent_sweeps_together: each fit needs 15 arguments");
            }
            fits_[f] = read_latent_fit(VECTOR_ELT(a, 0), VECTOR_ELT(a, 1), VECTOR_ELT(a, 2),
                                       VECTOR_ELT(a, 3), VECTOR_ELT(a, 4), VECTOR_ELT(a, 5),
                                       VECTOR_ELT(a, 6), VECTOR_ELT(a, 7), VECTOR_ELT(a, 8),
                                       VECTOR_ELT(a, 9), VECTOR_ELT(a, 10), VECTOR_ELT(a, 11),
                                       VECTOR_ELT(a, 12));
            SEXP seed = VECTOR_ELT(a, 13);
            if (TYPEOF(seed) != REALSXP || Rf_xlength(seed) != 2) {
                throw std::invalid_argument(
                    "latent_sweeps_together: a fit's seed is two uniform draws");
            }
            streams_.emplace_back(REAL(seed)[0], REAL(seed)[1]);
            if (!Rf_isNull(VECTOR_ELT(a, 14))) {
                if (fits_[f].sweeps == fits_[f].burn) {
                    throw std::invalid_argument(
                        "latent_sweeps_together: a fit checked on its thread must average sweeps");
                }
                checks_[f] = read_fold_checks(VECTOR_ELT(a, 14));
                checked_[f] = 1;
            }
        }
        desk_ = std::make_unique<help_desk>(count_);
    }

    fits_together(const fits_together&) = delete;
    fits_together& operator=(const fits_together&) = delete;

    // Fits left running are stopped at their next sweep.
    ~fits_together() { stop(); }

    void run_here()
    {
        run_side_by_side(threads_, count_, [this](bool) { work(); });
    }

    // Runs the fits on threads of their own and returns at once; finish()
    // or stop() waits for them.
    void start()
    {
        const long wanted = std::min<long>(threads_, count_);
        for (long t = 0; t < wanted; ++t) {
            try {
                own_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                if (own_.empty()) throw; // not one thread to run them
                break;
            }
        }
    }

    void stop()
    {
        cancel_ = true;
        join();
    }

    // The fits' results, once they have all ended: an error in one is
    // raised here.
    Rcpp::List finish()
    {
        join();
        for (const std::exception_ptr& failure : failures_) {
            if (failure) std::rethrow_exception(failure);
        }
        Rcpp::List out(count_);
        for (R_xlen_t f = 0; f < count_; ++f) {
            Rcpp::List result = latent_result(fits_[f]);
            if (checked_[f]) result["checks"] = check_result_list(results_[f], checks_[f].bins);
            out[f] = result;
        }
        return out;
    }

private:
    struct cancelled {};

    // One thread's share: fits while any is left, then help with the
    // others' passes over the rows, so that the last fits of a step do not
    // run on one thread alone.
    void work()
    {
        const int thread = thread_ids_++;
        for (R_xlen_t f = next_++; f < count_; f = next_++) {
            try {
                rows_shared rows(streams_[f], static_cast<int>(fits_[f].model.B.n_cols), *desk_,
                                 thread, threads_);
                run_sweeps(fits_[f], rows, [this] {
                    if (cancel_) throw cancelled();
                });
                if (checked_[f]) {
                    results_[f] = check_fold(fits_[f], checks_[f]);
                    // The fold's moments served its checks and go no further.
                    fits_[f].mean.reset();
                    fits_[f].second.reset();
                }
            } catch (const cancelled&) {
            } catch (...) {
                failures_[f] = std::current_exception();
                cancel_ = true;
            }
            desk_->task_ended();
        }
        desk_->help(thread);
    }

    void join()
    {
        for (std::thread& t : own_) {
            if (t.joinable()) t.join();
        }
        own_.clear();
    }

    int threads_;
    R_xlen_t count_ = 0;
    std::vector<latent_fit> fits_;
    std::vector<sweep_stream> streams_;
    std::vector<fold_checks> checks_;
    std::vector<char> checked_;
    std::vector<check_result> results_;
    std::vector<std::exception_ptr> failures_;
    std::unique_ptr<help_desk> desk_;
    std::atomic<bool> cancel_{false};
    std::atomic<R_xlen_t> next_{0};
    std::atomic<int> thread_ids_{0};
    std::vector<std::thread> own_;
};

void finalize_fits_together(SEXP handle)
{
    delete static_cast<fits_together*>(R_ExternalPtrAddr(handle));
    R_ClearExternalPtr(handle);
}

fits_together* fits_of(SEXP handle)
{
    if (TYPEOF(handle) != EXTPTRSXP) {
        throw std::invalid_argument("latent_sweeps_end: not a handle of fits begun");
    }
    return static_cast<fits_together*>(R_ExternalPtrAddr(handle));
}

} // namespace

// fits: a list of fits, each the list of `_Quvera_latent_sweeps`'s
//   arguments in its order (cells, lower, upper, label, groups, mu, B, psi,
//   sweeps, burn, em_rounds, sizes, careless) followed by `seed`, the two
//   uniform draws of R's stream that `_Quvera_latent_sweeps` would take, so
//   that each fit gives what it gives alone, and by a fold's checks (see
//   read_fold_checks()) or NULL.
// threads: how many threads run the fits, R's own among them.
// Returns the list of the fits' results. A fit with checks is checked on
// its thread: its result holds `checks` (as `_Quvera_latent_checks` gives
// them) in place of the rows' moments, which are then not returned. An
// error in one fit stops the others at their next sweep and is raised once
// all have stopped.
extern "C" SEXP _Quvera_latent_sweeps_together(SEXP fits_sexp, SEXP threads_sexp)
{
    BEGIN_RCPP
    fits_together fits(fits_sexp, Rcpp::as<int>(threads_sexp));
    fits.run_here();
    return fits.finish();
    END_RCPP
}

// The fits of `_Quvera_latent_sweeps_together` on `threads` threads of
// their own, while R goes on: returns a handle for `_Quvera_latent_sweeps_end`,
// which keeps `fits` alive.
extern "C" SEXP _Quvera_latent_sweeps_begin(SEXP fits_sexp, SEXP threads_sexp)
{
    BEGIN_RCPP
    auto fits = std::make_unique<fits_together>(fits_sexp, Rcpp::as<int>(threads_sexp));
    fits->start();
    SEXP handle = PROTECT(R_MakeExternalPtr(fits.release(), R_NilValue, fits_sexp));
    R_RegisterCFinalizerEx(handle, finalize_fits_together, TRUE);
    UNPROTECT(1);
    return handle;
    END_RCPP
}

// With `finish` TRUE, waits for the fits begun (`handle`) and returns their
// results as `_Quvera_latent_sweeps_together` does; with FALSE, stops them
// at their next sweep and returns NULL. Either way the handle is spent.
extern "C" SEXP _Quvera_latent_sweeps_end(SEXP handle, SEXP finish_sexp)
{
    BEGIN_RCPP
    const bool finish = Rcpp::as<bool>(finish_sexp);
    std::unique_ptr<fits_together> fits(fits_of(handle));
    R_ClearExternalPtr(handle);
    if (!fits) {
        if (finish) throw std::invalid_argument("latent_sweeps_end: the fits have ended already");
        return R_NilValue;
    }
    if (!finish) {
        fits->stop();
        return R_NilValue;
    }
    return fits->finish();
    END_RCPP
}
