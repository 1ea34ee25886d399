// The Cholesky factor of a small symmetric matrix, written out: the factor
// model's r x r matrices number one per respondent, where a library call's
// overhead would cost more than the arithmetic.
#ifndef QUVERA_SMALL_CHOLESKY_H
#define QUVERA_SMALL_CHOLESKY_H

#include <cmath>

// Lower Cholesky factor of the r x r symmetric matrix `a` (column-major), in
// place of its lower triangle; false when it is not positive definite.
inline bool cholesky_lower(double* a, const int r)
{
    for (int j = 0; j < r; ++j) {
        double d = a[j + j * r];
        for (int k = 0; k < j; ++k) d -= a[j + k * r] * a[j + k * r];
        if (!(d > 0)) return false;
        d = std::sqrt(d);
        a[j + j * r] = d;
        // One division per column: a division costs several multiplications.
        const double inverse = 1 / d;
        for (int i = j + 1; i < r; ++i) {
            double s = a[i + j * r];
            for (int k = 0; k < j; ++k) s -= a[i + k * r] * a[j + k * r];
            a[i + j * r] = s * inverse;
        }
    }
    return true;
}

#endif
