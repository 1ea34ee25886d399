// What the latent model predicts for cells it did not see, and how well
// those predictions describe the answers: the predictive normal of a cell's
// score from its row's posterior moments, and the checks of hidden answers
// against their candidate probabilities. A fold of the cross-validation
// checks its hidden answers at every step of the path, on the thread that
// fitted it (latent_model.cpp) or through `_Quvera_latent_checks`.
#ifndef QUVERA_LATENT_CHECKS_H
#define QUVERA_LATENT_CHECKS_H

#include <Rcpp.h>

#include <cstddef>
#include <vector>

// Each cell's predictive normal: mean mu_j + b_j' m_i and standard deviation
// sqrt(psi_j + b_j' Q_i b_j), from the rows' posterior moments `mean`
// (n x r) and `second` (n x r^2, each row a column-major r x r matrix), and
// the model (mu and psi of p items, B p x r, all column-major). `rows` and
// `cols` are 1-based; a cell out of range throws std::invalid_argument.
void predictive_normal(const double* mean, const double* second, int n, int r, const double* mu,
                       const double* B, const double* psi, int p, const int* rows,
                       const int* cols, std::size_t count, double* out_mean, double* out_sd);

// The columns the checks read: per column its k + 1 thresholds and k
// candidates (none for a continuous column), and how its standardised
// scores map to its values.
struct check_columns {
    std::vector<const double*> cuts, candidates;
    std::vector<int> size;
    std::vector<char> continuous;
    const double* center = nullptr;
    const double* scale = nullptr;
};

// Reads the columns from R: lists of thresholds and of candidates (double
// vectors; a continuous column's are not read), a logical vector of which
// columns are continuous, and double vectors of centres and scales. The
// pointers point into the R objects, which must outlive the result.
check_columns read_check_columns(SEXP cuts, SEXP candidates, SEXP continuous, SEXP center,
                                 SEXP scale);

// The checks of hidden answers: each answer's predictive median (a
// continuous column's predictive mean on its own scale); per bin of
// predicted probability the sum of the predictions, the number of them that
// are the answer and their count (bins x 3, column-major); per level the
// share of answers inside the smallest set of candidates reaching it, those
// sets' mean probability and the share inside the randomised sets (the
// means over the items' answers); per spread, the sum over the items'
// answers (at most about 4,000 of them, evenly spread) of their log
// probability with the normals' standard deviations multiplied by it.
struct check_result {
    std::vector<double> median, calibration, coverage, log_score;
};

// The checks of `count` answers `truth` of columns `cols` (1-based) from
// their predictive normals (`mean`, `sd`) and the share of careless
// answers, at the coverage `levels` with `bins` calibration bins, and
// their log scores at the `spreads`.
check_result check_answers(const double* mean, const double* sd, double careless, const int* cols,
                           const double* truth, std::size_t count, const check_columns& columns,
                           const std::vector<double>& levels, int bins,
                           const std::vector<double>& spreads);

// The checks as R's list(calibration, coverage, median, log_score).
Rcpp::List check_result_list(const check_result& checked, int bins);

#endif
