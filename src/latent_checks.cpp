// The latent model's predictions for cells it did not see, and the checks
// of hidden answers against them (see latent_checks.h).
#include "latent_checks.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

// Phi(x) = erfc(-x / sqrt(2)) / 2: the C library's erfc is several times
// faster than R's pnorm(), and exact to the same few ulps.
double normal_probability(const double x)
{
    return 0.5 * std::erfc(-x * M_SQRT1_2);
}

constexpr std::size_t score_most = 4000;

} // namespace

void predictive_normal(const double* mean, const double* second, const int n, const int r,
                       const double* mu, const double* B, const double* psi, const int p,
                       const int* rows, const int* cols, const std::size_t count,
                       double* out_mean, double* out_sd)
{
    const std::size_t N = static_cast<std::size_t>(n);
    for (std::size_t t = 0; t < count; ++t) {
        const int i = rows[t] - 1, j = cols[t] - 1;
        if (i < 0 || i >= n || j < 0 || j >= p) {
            throw std::invalid_argument("latent_predictive: a cell is out of range");
        }
        double m = mu[j], v = psi[j];
        for (int a = 0; a < r; ++a) {
            const double ba = B[j + static_cast<std::size_t>(a) * p];
            m += ba * mean[i + a * N];
            double s = 0;
            for (int c = 0; c < r; ++c) {
                s += second[i + (a + static_cast<std::size_t>(c) * r) * N] *
                     B[j + static_cast<std::size_t>(c) * p];
            }
            v += ba * s;
        }
        out_mean[t] = m;
        out_sd[t] = std::sqrt(std::max(v, 0.0));
    }
}

check_columns read_check_columns(SEXP cuts_sexp, SEXP candidates_sexp, SEXP continuous_sexp,
                                 SEXP center_sexp, SEXP scale_sexp)
{
    if (TYPEOF(cuts_sexp) != VECSXP || TYPEOF(candidates_sexp) != VECSXP ||
        TYPEOF(continuous_sexp) != LGLSXP || TYPEOF(center_sexp) != REALSXP ||
        TYPEOF(scale_sexp) != REALSXP) {
        throw std::invalid_argument("latent_checks: the columns are not lists, logical and doubles");
    }
    const R_xlen_t p = Rf_xlength(continuous_sexp);
    if (Rf_xlength(cuts_sexp) != p || Rf_xlength(candidates_sexp) != p ||
        Rf_xlength(center_sexp) != p || Rf_xlength(scale_sexp) != p) {
        throw std::invalid_argument("latent_checks: the columns' descriptions differ in length");
    }
    check_columns out;
    out.cuts.assign(p, nullptr);
    out.candidates.assign(p, nullptr);
    out.size.assign(p, 0);
    out.continuous.assign(p, 1);
    out.center = REAL(center_sexp);
    out.scale = REAL(scale_sexp);
    for (R_xlen_t j = 0; j < p; ++j) {
        if (LOGICAL(continuous_sexp)[j]) continue;
        SEXP cut = VECTOR_ELT(cuts_sexp, j), candidate = VECTOR_ELT(candidates_sexp, j);
        if (TYPEOF(cut) != REALSXP || TYPEOF(candidate) != REALSXP ||
            Rf_xlength(candidate) < 1 || Rf_xlength(cut) != Rf_xlength(candidate) + 1) {
            throw std::invalid_argument(
                "latent_checks: an item's thresholds do not fit its candidates");
        }
        out.continuous[j] = 0;
        out.cuts[j] = REAL(cut);
        out.candidates[j] = REAL(candidate);
        out.size[j] = static_cast<int>(Rf_xlength(candidate));
    }
    return out;
}

check_result check_answers(const double* mean, const double* sd, const double careless,
                           const int* cols, const double* truth, const std::size_t count,
                           const check_columns& columns, const std::vector<double>& levels,
                           const int bins, const std::vector<double>& spreads)
{
    const int p = static_cast<int>(columns.size.size());
    const int L = static_cast<int>(levels.size());
    check_result out;
    out.log_score.assign(spreads.size(), 0.0);
    const std::size_t score_stride = count / score_most + 1;
    out.median.assign(count, 0.0);
    out.calibration.assign(static_cast<std::size_t>(bins) * 3, 0.0);
    std::vector<double> inside(L, 0.0), mass(L, 0.0), randomised(L, 0.0);
    double checked = 0;
    std::vector<double> prob, sorted;
    std::vector<int> order;
    for (std::size_t t = 0; t < count; ++t) {
        const int j = cols[t] - 1;
        if (j < 0 || j >= p) throw std::invalid_argument("latent_checks: a column is out of range");
        if (columns.continuous[j]) {
            out.median[t] = mean[t] * columns.scale[j] + columns.center[j];
            continue;
        }
        const double* cut = columns.cuts[j];
        const double* candidate = columns.candidates[j];
        const int k = columns.size[j];
        prob.assign(k, 0.0);
        double total = 0;
        // Each threshold's normal probability once, for the categories on
        // either side of it.
        double below_cut = normal_probability((cut[0] - mean[t]) / sd[t]);
        for (int c = 0; c < k; ++c) {
            const double upto = normal_probability((cut[c + 1] - mean[t]) / sd[t]);
            prob[c] = std::max(upto - below_cut, 0.0);
            below_cut = upto;
            total += prob[c];
        }
        int hit = -1;
        for (int c = 0; c < k; ++c) {
            prob[c] = (1 - careless) * prob[c] / total + careless / k;
            if (hit < 0 && candidate[c] == truth[t]) hit = c;
        }
        // The answer's log probability with the normal's spread scaled (an
        // item's thresholds run from -Inf to Inf: its categories' normal
        // probabilities add up to 1), for at most about score_most answers
        // evenly spread over them: one number is estimated from them.
        if (hit >= 0 && t % score_stride == 0) {
            for (std::size_t q = 0; q < spreads.size(); ++q) {
                const double scaled = spreads[q] * sd[t];
                const double answer =
                    std::max(normal_probability((cut[hit + 1] - mean[t]) / scaled) -
                                 normal_probability((cut[hit] - mean[t]) / scaled),
                             0.0);
                const double mixed = (1 - careless) * answer + careless / k;
                out.log_score[q] += std::log(std::max(mixed, 1e-300));
            }
        }
        // The median: the first candidate where the cumulative probability
        // reaches one half.
        double reach = 0;
        int below = 0;
        for (int c = 0; c < k; ++c) {
            reach += prob[c];
            below += reach < 0.5 - 1e-12;
        }
        out.median[t] = candidate[std::min(below, k - 1)];
        for (int c = 0; c < k; ++c) {
            // (A probability that is not a number goes to the first bin,
            // whose sums it then makes not a number.)
            const double at = std::floor(prob[c] * bins);
            const int bin = at >= 0 ? static_cast<int>(std::min(at, bins - 1.0)) : 0;
            out.calibration[bin] += prob[c];
            out.calibration[bins + bin] += c == hit;
            out.calibration[2 * bins + bin] += 1;
        }
        // The candidates from the most probable down, ties in candidate
        // order; the answer's place among them (the first place when it is
        // none of them).
        order.resize(k);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&prob](const int a, const int b) { return prob[a] > prob[b]; });
        sorted.resize(k);
        int place = 0;
        for (int c = 0; c < k; ++c) {
            sorted[c] = prob[order[c]];
            if (order[c] == hit) place = c;
        }
        for (int l = 0; l < L; ++l) {
            double cumulative = 0;
            int size = 1;
            for (int c = 0; c < k; ++c) {
                cumulative += sorted[c];
                size += cumulative < levels[l] - 1e-12;
            }
            size = std::min(size, k);
            double held = 0;
            for (int c = 0; c < size; ++c) held += sorted[c];
            // The randomised set holds its last candidate with the chance
            // that brings its probability to the level exactly.
            const double last = sorted[size - 1];
            const double chance = std::min(std::max((levels[l] - (held - last)) / last, 0.0), 1.0);
            inside[l] += place < size;
            mass[l] += held;
            randomised[l] += (place < size - 1) + (place == size - 1) * chance;
        }
        checked += 1;
    }
    out.coverage.assign(3 * L, 0.0);
    for (int l = 0; l < L; ++l) {
        out.coverage[l] = inside[l] / checked;
        out.coverage[L + l] = mass[l] / checked;
        out.coverage[2 * L + l] = randomised[l] / checked;
    }
    return out;
}

Rcpp::List check_result_list(const check_result& checked, const int bins)
{
    Rcpp::NumericMatrix calibration(bins, 3);
    std::copy(checked.calibration.begin(), checked.calibration.end(), calibration.begin());
    return Rcpp::List::create(
        Rcpp::Named("calibration") = calibration,
        Rcpp::Named("coverage") = Rcpp::NumericVector(checked.coverage.begin(), checked.coverage.end()),
        Rcpp::Named("median") = Rcpp::NumericVector(checked.median.begin(), checked.median.end()),
        Rcpp::Named("log_score") =
            Rcpp::NumericVector(checked.log_score.begin(), checked.log_score.end()));
}

// mean, second: a fit's rows' posterior moments of the factors (n x r and
//   n x r^2, as `_Quvera_latent_sweeps` returns them).
// mu, B, psi: its model; rows, cols: 1-based cells.
// Returns list(mean, sd): each cell's predictive normal of its score (see
// predictive_normal()).
extern "C" SEXP _Quvera_latent_predictive(SEXP mean_sexp, SEXP second_sexp, SEXP mu_sexp,
                                          SEXP B_sexp, SEXP psi_sexp, SEXP rows_sexp,
                                          SEXP cols_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericMatrix mean(mean_sexp), second(second_sexp), B(B_sexp);
    const Rcpp::NumericVector mu(mu_sexp), psi(psi_sexp);
    const Rcpp::IntegerVector rows(rows_sexp), cols(cols_sexp);
    const int n = mean.nrow(), r = B.ncol(), p = B.nrow();
    if (mean.ncol() != r || second.nrow() != n || second.ncol() != r * r || mu.size() != p ||
        psi.size() != p || rows.size() != cols.size()) {
        throw std::invalid_argument("latent_predictive: the moments do not fit the model");
    }
    Rcpp::NumericVector out_mean(rows.size()), out_sd(rows.size());
    predictive_normal(mean.begin(), second.begin(), n, r, mu.begin(), B.begin(), psi.begin(), p,
                      rows.begin(), cols.begin(), rows.size(), out_mean.begin(), out_sd.begin());
    return Rcpp::List::create(Rcpp::Named("mean") = out_mean, Rcpp::Named("sd") = out_sd);
    END_RCPP
}

// mean, sd: each hidden answer's predictive normal (latent scale); careless:
//   the fit's share of careless answers.
// cols: each answer's column (1-based); truth: the answers.
// cuts, candidates: per column its thresholds (k + 1, from -Inf to Inf) and
//   its k candidates; continuous: per column whether it has neither.
// center, scale: per column, how its standardised scores map to its values.
// levels: the coverage levels; bins: the number of calibration bins.
// spreads: the factors of the predictive normals' standard deviations at
//   which the answers' log probabilities are summed.
// Returns list(calibration, coverage, median, log_score), as check_answers()
// gives them.
extern "C" SEXP _Quvera_latent_checks(SEXP mean_sexp, SEXP sd_sexp, SEXP careless_sexp,
                                      SEXP cols_sexp, SEXP truth_sexp, SEXP cuts_sexp,
                                      SEXP candidates_sexp, SEXP continuous_sexp,
                                      SEXP center_sexp, SEXP scale_sexp, SEXP levels_sexp,
                                      SEXP bins_sexp, SEXP spreads_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericVector mean(mean_sexp), sd(sd_sexp), truth(truth_sexp);
    const Rcpp::IntegerVector cols(cols_sexp);
    const int bins = Rcpp::as<int>(bins_sexp);
    if (mean.size() != cols.size() || sd.size() != cols.size() || truth.size() != cols.size() ||
        bins < 1) {
        throw std::invalid_argument("latent_checks: the answers do not fit the columns");
    }
    const check_columns columns = read_check_columns(cuts_sexp, candidates_sexp, continuous_sexp,
                                                     center_sexp, scale_sexp);
    const std::vector<double> levels = Rcpp::as<std::vector<double>>(levels_sexp);
    const std::vector<double> spreads = Rcpp::as<std::vector<double>>(spreads_sexp);
    return check_result_list(check_answers(mean.begin(), sd.begin(), Rcpp::as<double>(careless_sexp),
                                           cols.begin(), truth.begin(), cols.size(), columns,
                                           levels, bins, spreads),
                             bins);
    END_RCPP
}
