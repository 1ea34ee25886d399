// Sums of several vectors into one, four terms per pass: each entry of the
// result is loaded and stored once per four terms rather than once per
// term, while it still takes its terms one after another, in their order,
// so the sums come out exactly as term-by-term loops give them.
#ifndef QUVERA_FUSED_SUMS_H
#define QUVERA_FUSED_SUMS_H

#include <cstddef>

// out[a] -= terms[k][a] (Subtract) or out[a] += terms[k][a] for k = 0, ...,
// count - 1 in turn.
template <bool Subtract>
inline void add_terms(double* out, const std::size_t n, const double* const* terms,
                      const int count)
{
    int k = 0;
    for (; k + 3 < count; k += 4) {
        const double *t0 = terms[k], *t1 = terms[k + 1], *t2 = terms[k + 2], *t3 = terms[k + 3];
        for (std::size_t a = 0; a < n; ++a) {
            out[a] = Subtract ? out[a] - t0[a] - t1[a] - t2[a] - t3[a]
                              : out[a] + t0[a] + t1[a] + t2[a] + t3[a];
        }
    }
    for (; k < count; ++k) {
        const double* t = terms[k];
        for (std::size_t a = 0; a < n; ++a) out[a] = Subtract ? out[a] - t[a] : out[a] + t[a];
    }
}

// out[a] += terms[k][a] * scale[k] for k = 0, ..., count - 1 in turn.
inline void add_scaled_terms(double* out, const std::size_t n, const double* const* terms,
                             const double* scale, const int count)
{
    int k = 0;
    for (; k + 3 < count; k += 4) {
        const double *t0 = terms[k], *t1 = terms[k + 1], *t2 = terms[k + 2], *t3 = terms[k + 3];
        const double s0 = scale[k], s1 = scale[k + 1], s2 = scale[k + 2], s3 = scale[k + 3];
        for (std::size_t a = 0; a < n; ++a) {
            out[a] = out[a] + t0[a] * s0 + t1[a] * s1 + t2[a] * s2 + t3[a] * s3;
        }
    }
    for (; k < count; ++k) {
        const double* t = terms[k];
        const double s = scale[k];
        for (std::size_t a = 0; a < n; ++a) out[a] += t[a] * s;
    }
}

#endif
