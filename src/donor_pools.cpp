// Predictive mean matching for the multiple imputations: each missing answer
// of a column is matched with the k observed answers whose predictions lie
// nearest to its own, and its pool of their answers either gives the
// attenuation that the draw of correlated quantiles needs or, at a quantile,
// the imputed answer. The pools are never stored: a column's pools are built
// again from the same random stream for each use, so they come out the same.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// splitmix64: a small counter-based generator. Target t of a column draws
// from the stream seeded by the column's seed and t, whichever pass asks.
struct tie_stream {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A whole number uniform on 0 .. bound - 1 (bound is at most 2k).
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
};

// The pool of one target: the answers of the k donors nearest to it in
// prediction, ascending. Donors at the k-th distance that do not all fit are
// taken at random, as an infinitesimal random jitter of the distances would
// take them.
class pool_builder {
public:
    pool_builder(const Rcpp::NumericVector& sorted, const Rcpp::NumericVector& answers,
                 std::size_t k)
        : sorted_(sorted.begin()), answers_(answers.begin()),
          n_(static_cast<std::size_t>(sorted.size())), k_(std::min(k, n_))
    {
        window_.reserve(2 * k_);
        pool_.reserve(k_);
    }

    std::size_t size() const { return k_; }

    // Fills `pool()` for `target`; false when there is no pool to build
    // (no donors, or a target that is not a number).
    bool build(double target, tie_stream stream)
    {
        pool_.clear();
        if (k_ == 0 || std::isnan(target)) return false;
        const std::size_t n = n_;
        const std::size_t place = count_at_most(target);
        // The k nearest are a run of the sorted predictions: grow it from the
        // target's place, nearer side first.
        std::size_t a = place, b = place;
        while (b - a < k_) {
            if (b == n || (a > 0 && target - sorted_[a - 1] <= sorted_[b] - target)) {
                --a;
            } else {
                ++b;
            }
        }
        const double kth = std::max(target - sorted_[a], sorted_[b - 1] - target);
        const bool tied =
            (a > 0 && target - sorted_[a - 1] == kth) || (b < n && sorted_[b] - target == kth);
        if (tied) {
            take_tied(target, place, stream);
        } else {
            for (std::size_t i = a; i < b; ++i) pool_.push_back(answers_[i]);
        }
        // Insertion sort: a pool is small, and this branches less than
        // std::sort on a few distinct answers.
        for (std::size_t i = 1; i < pool_.size(); ++i) {
            const double v = pool_[i];
            std::size_t j = i;
            for (; j > 0 && pool_[j - 1] > v; --j) pool_[j] = pool_[j - 1];
            pool_[j] = v;
        }
        return true;
    }

    const std::vector<double>& pool() const { return pool_; }

private:
    // The number of sorted predictions at most `target` (its place among
    // them), by a binary search whose steps do not branch on the data.
    std::size_t count_at_most(const double target) const
    {
        const double* base = sorted_;
        std::size_t n = n_;
        while (n > 1) {
            const std::size_t half = n / 2;
            base = base[half - 1] <= target ? base + half : base;
            n -= half;
        }
        return static_cast<std::size_t>(base - sorted_) + (n == 1 && *base <= target);
    }

    // Donors at the k-th distance do not all fit: the 2k sorted predictions
    // around the target's place hold the k nearest; those nearer than the
    // k-th distance are in, and a random subset of those at it fills the
    // pool (a partial Fisher-Yates shuffle of the tied).
    void take_tied(double target, std::size_t place, tie_stream& stream)
    {
        const std::size_t n = n_;
        const std::size_t lo = place > k_ ? place - k_ : 0;
        const std::size_t hi = std::min(n, place + k_);
        window_.clear();
        for (std::size_t i = lo; i < hi; ++i) {
            window_.emplace_back(std::fabs(sorted_[i] - target), i);
        }
        std::sort(window_.begin(), window_.end());
        const double kth = window_[k_ - 1].first;
        std::size_t first_tied = 0;
        while (window_[first_tied].first < kth) ++first_tied;
        std::size_t last_tied = k_;
        while (last_tied < window_.size() && window_[last_tied].first == kth) ++last_tied;
        for (std::size_t i = first_tied; i < k_; ++i) {
            std::swap(window_[i], window_[i + stream.below(last_tied - i)]);
        }
        for (std::size_t i = 0; i < k_; ++i) pool_.push_back(answers_[window_[i].second]);
    }

    const double* sorted_;
    const double* answers_;
    const std::size_t n_;
    const std::size_t k_;
    std::vector<std::pair<double, std::size_t>> window_;
    std::vector<double> pool_;
};

// How much of a normal score's correlation the answer picked at its
// quantile keeps: sum_i a_i weight_i / sd(a) for the sorted pool a, within
// [0.05, 1]; 1 for a pool of equal answers, which has nothing to attenuate.
double pool_attenuation(const std::vector<double>& pool, const Rcpp::NumericVector& weight)
{
    double slope = 0, sum = 0, squares = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        slope += pool[i] * weight[i];
        sum += pool[i];
        squares += pool[i] * pool[i];
    }
    const double k = static_cast<double>(pool.size());
    const double mean = sum / k;
    const double spread = std::sqrt(std::max(squares / k - mean * mean, 0.0));
    if (!(spread > 1e-8 * std::max(1.0, std::fabs(mean)))) return 1;
    return std::min(std::max(slope / spread, 0.05), 1.0);
}

// The answer at rank ceil(u k) of the sorted pool, the rank kept in 1 .. k.
double pool_quantile(const std::vector<double>& pool, double u)
{
    const double k = static_cast<double>(pool.size());
    const double rank = std::min(std::max(std::ceil(u * k), 1.0), k);
    return pool[static_cast<std::size_t>(rank) - 1];
}

} // namespace

// sorted: double vector, the donors' predictions, ascending, no NA.
// answers: double vector of the same length, the donors' answers in that
//   order.
// targets: double vector, the missing answers' predictions.
// k: integer, the pool size (at most the number of donors is used).
// seed: double in [0, 1), the column's random stream for ties.
// weight: double vector of length min(k, donors), the weights of the sorted
//   pool's answers in the attenuation; or NULL when `u` is given.
// u: double vector of the targets' length, each target's quantile; or NULL.
// order: integer vector, the targets' positions (1-based) in the order to
//   visit them, ascending by prediction, which keeps the searches among the
//   donors in cache; or NULL for their own order. The results do not depend
//   on it.
// Returns per target its pool's attenuation (with `weight`) or its answer
// at the quantile u (with `u`); NA where a target is NA or there is no donor.
extern "C" SEXP _Quvera_donor_pools(SEXP sorted_sexp, SEXP answers_sexp, SEXP targets_sexp,
                                    SEXP k_sexp, SEXP seed_sexp, SEXP weight_sexp, SEXP u_sexp,
                                    SEXP order_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericVector sorted(sorted_sexp);
    const Rcpp::NumericVector answers(answers_sexp);
    const Rcpp::NumericVector targets(targets_sexp);
    const int k = Rcpp::as<int>(k_sexp);
    const double seed = Rcpp::as<double>(seed_sexp);
    const bool fill = !Rf_isNull(u_sexp);
    const Rcpp::NumericVector weight =
        fill ? Rcpp::NumericVector(0) : Rcpp::NumericVector(weight_sexp);
    const Rcpp::NumericVector u = fill ? Rcpp::NumericVector(u_sexp) : Rcpp::NumericVector(0);
    const bool ordered = !Rf_isNull(order_sexp);
    const Rcpp::IntegerVector order =
        ordered ? Rcpp::IntegerVector(order_sexp) : Rcpp::IntegerVector(0);

    if (answers.size() != sorted.size() || k < 1 || !(seed >= 0 && seed < 1)) {
        throw std::invalid_argument("donor_pools: bad donors, pool size or seed");
    }
    pool_builder builder(sorted, answers, static_cast<std::size_t>(k));
    if (fill ? u.size() != targets.size()
             : static_cast<std::size_t>(weight.size()) != builder.size()) {
        throw std::invalid_argument("donor_pools: `u` or `weight` does not match");
    }
    if (ordered && order.size() != targets.size()) {
        throw std::invalid_argument("donor_pools: `order` does not match the targets");
    }
    for (R_xlen_t v = 0; v < order.size(); ++v) {
        if (order[v] == NA_INTEGER || order[v] < 1 || order[v] > targets.size()) {
            throw std::invalid_argument("donor_pools: `order` names a target that is not there");
        }
    }
    const auto base = static_cast<std::uint64_t>(std::ldexp(seed, 53));
    Rcpp::NumericVector out(targets.size());
    for (R_xlen_t v = 0; v < targets.size(); ++v) {
        const R_xlen_t t = ordered ? order[v] - 1 : v;
        tie_stream stream{base * 0x100000001B3ULL + static_cast<std::uint64_t>(t)};
        if (!builder.build(targets[t], stream) || (fill && std::isnan(u[t]))) {
            out[t] = NA_REAL;
        } else {
            out[t] = fill ? pool_quantile(builder.pool(), u[t])
                          : pool_attenuation(builder.pool(), weight);
        }
    }
    return out;
    END_RCPP
}
