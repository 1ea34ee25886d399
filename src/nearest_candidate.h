// The candidate search of every completed cell: the iteration's missing
// cells, a path's starting matrix and a factored fit's completion.
#ifndef QUVERA_NEAREST_CANDIDATE_H
#define QUVERA_NEAREST_CANDIDATE_H

#include <cmath>
#include <limits>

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

#endif
