// The candidate search of every completed cell: the iteration's missing
// cells, a path's starting matrix and a factored fit's completion; and the
// search for the first least criterion that the observed cells share.
#ifndef QUVERA_NEAREST_CANDIDATE_H
#define QUVERA_NEAREST_CANDIDATE_H

#include <cmath>
#include <limits>

// Index of the first of the m values v[k] that is strictly least, or 0 when
// none is below +Inf: a scan from +Inf that only a strictly smaller value
// replaces, so ties go to the lower index and NaN never wins.
template <class Index>
inline Index first_least(const double* v, const Index m)
{
    Index best = 0;
    double least = std::numeric_limits<double>::infinity();
    for (Index k = 0; k < m; ++k) {
        if (v[k] < least) {
            least = v[k];
            best = k;
        }
    }
    return best;
}

// The same for M values, M fixed at compile time, without a chain of
// dependent comparisons: NaN and +Inf count as +Inf, the least value comes
// from two interleaved minima, and the first index holding it from a mask
// of the values equal to it.
template <unsigned M, class Index>
inline Index first_least(const double* v)
{
    static_assert(M > 0 && M <= 32, "the mask holds one bit per value");
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double w[M];
#pragma GCC unroll 32
    for (unsigned k = 0; k < M; ++k) w[k] = v[k] < infinity ? v[k] : infinity;
    double even = w[0], odd = infinity;
#pragma GCC unroll 32
    for (unsigned k = 1; k < M; ++k) {
        if (k % 2) {
            odd = w[k] < odd ? w[k] : odd;
        } else {
            even = w[k] < even ? w[k] : even;
        }
    }
    const double least = odd < even ? odd : even;
    if (!(least < infinity)) return 0;
    unsigned mask = 0;
#pragma GCC unroll 32
    for (unsigned k = 0; k < M; ++k) mask |= static_cast<unsigned>(w[k] == least) << k;
    return static_cast<Index>(__builtin_ctz(mask));
}

// Row of the first of the m candidates nearest to -t (the iteration holds
// the negated target; negating is exact, so |c + t| is |c - target|). Only a
// strictly smaller distance replaces the best, so ties go to the lower row
// and NaN never wins.
template <class Index>
inline Index nearest_candidate(const double* candidates, const Index m, const double t)
{
    Index best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (Index k = 0; k < m; ++k) {
        const double distance = std::abs(candidates[k] + t);
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

// The same for M candidates, M fixed at compile time: the distances first,
// which are independent, then the search for the first least.
template <unsigned M, class Index>
inline Index nearest_candidate(const double* candidates, const double t)
{
    double distances[M];
#pragma GCC unroll 32
    for (unsigned k = 0; k < M; ++k) distances[k] = std::abs(candidates[k] + t);
    return first_least<M, Index>(distances);
}

#endif
