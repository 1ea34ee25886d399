// Sums of several vectors into one, four terms per pass: each entry of the
// result is loaded and stored once per four terms rather than once per
// term, while it still takes its terms one after another, in their order,
// so the sums come out exactly as term-by-term loops give them. The terms
// come from `term(k)`, a pointer to the k-th vector, and the scales from
// `scale(k)`, so that callers need no list of them.
#ifndef QUVERA_FUSED_SUMS_H
#define QUVERA_FUSED_SUMS_H

#include <cstddef>

// out[a] -= term(k)[a] (Subtract) or out[a] += term(k)[a] for k = 0, ...,
// count - 1 in turn.
template <bool Subtract, class Term>
inline void add_terms(double* out, const std::size_t n, const int count, Term term)
{
    int k = 0;
    for (; k + 3 < count; k += 4) {
        const double *t0 = term(k), *t1 = term(k + 1), *t2 = term(k + 2), *t3 = term(k + 3);
        for (std::size_t a = 0; a < n; ++a) {
            out[a] = Subtract ? out[a] - t0[a] - t1[a] - t2[a] - t3[a]
                              : out[a] + t0[a] + t1[a] + t2[a] + t3[a];
        }
    }
    for (; k < count; ++k) {
        const double* t = term(k);
        for (std::size_t a = 0; a < n; ++a) out[a] = Subtract ? out[a] - t[a] : out[a] + t[a];
    }
}

// out[a] += term(k)[a] * scale(k) for k = 0, ..., count - 1 in turn.
template <class Term, class Scale>
inline void add_scaled_terms(double* out, const std::size_t n, const int count, Term term,
                             Scale scale)
{
    int k = 0;
    for (; k + 3 < count; k += 4) {
        const double *t0 = term(k), *t1 = term(k + 1), *t2 = term(k + 2), *t3 = term(k + 3);
        const double s0 = scale(k), s1 = scale(k + 1), s2 = scale(k + 2), s3 = scale(k + 3);
        for (std::size_t a = 0; a < n; ++a) {
            out[a] = out[a] + t0[a] * s0 + t1[a] * s1 + t2[a] * s2 + t3[a] * s3;
        }
    }
    for (; k < count; ++k) {
        const double* t = term(k);
        const double s = scale(k);
        for (std::size_t a = 0; a < n; ++a) out[a] += t[a] * s;
    }
}

#endif
