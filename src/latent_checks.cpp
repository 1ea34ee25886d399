// How well the latent model's predictive distributions describe answers it
// did not see: each hidden answer's candidate probabilities, from its
// predictive normal cut at its item's thresholds and mixed with the share
// of careless answers, give its predictive median, the calibration of the
// probabilities and whether the smallest sets of candidates reaching given
// levels hold it. A fold of the cross-validation checks its hidden answers
// at every step of the path, so this runs once per fold and step.
#include <Rcpp.h>
#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

// mean, sd: each hidden answer's predictive normal (latent scale); careless:
//   the fit's share of careless answers.
// cols: each answer's column (1-based); truth: the answers.
// cuts, candidates: per column its thresholds (k + 1, from -Inf to Inf) and
//   its k candidates; continuous: per column whether it has neither.
// center, scale: per column, how its standardised scores map to its values.
// levels: the coverage levels; bins: the number of calibration bins.
// Returns list(median, calibration, coverage): each answer's predictive
// median (a continuous column's predictive mean on its own scale); per bin
// of predicted probability the sum of the predictions, the number of them
// that are the answer and their count (bins x 3); and per level the share
// of answers inside the smallest set of candidates reaching it, those
// sets' mean probability, and the share inside the randomised sets, which
// hold their last candidate with the chance that brings them to the level
// exactly (the means taken over the items' answers).
extern "C" SEXP _Quvera_latent_checks(SEXP mean_sexp, SEXP sd_sexp, SEXP careless_sexp,
                                      SEXP cols_sexp, SEXP truth_sexp, SEXP cuts_sexp,
                                      SEXP candidates_sexp, SEXP continuous_sexp,
                                      SEXP center_sexp, SEXP scale_sexp, SEXP levels_sexp,
                                      SEXP bins_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericVector mean(mean_sexp), sd(sd_sexp), truth(truth_sexp),
        center(center_sexp), scale(scale_sexp), levels(levels_sexp);
    const Rcpp::IntegerVector cols(cols_sexp);
    const Rcpp::LogicalVector continuous(continuous_sexp);
    const Rcpp::List cuts(cuts_sexp), candidates(candidates_sexp);
    const double careless = Rcpp::as<double>(careless_sexp);
    const int bins = Rcpp::as<int>(bins_sexp);
    const R_xlen_t n = cols.size();
    const R_xlen_t p = continuous.size();
    if (mean.size() != n || sd.size() != n || truth.size() != n || cuts.size() != p ||
        candidates.size() != p || center.size() != p || scale.size() != p || bins < 1) {
        throw std::invalid_argument("latent_checks: the answers do not fit the columns");
    }
    const int L = static_cast<int>(levels.size());
    Rcpp::NumericVector median(n);
    Rcpp::NumericMatrix calibration(bins, 3);
    std::vector<double> inside(L, 0.0), mass(L, 0.0), randomised(L, 0.0);
    double checked = 0;
    std::vector<double> prob, sorted;
    std::vector<int> order;
    for (R_xlen_t t = 0; t < n; ++t) {
        const int j = cols[t] - 1;
        if (j < 0 || j >= p) throw std::invalid_argument("latent_checks: a column is out of range");
        if (continuous[j]) {
            median[t] = mean[t] * scale[j] + center[j];
            continue;
        }
        const Rcpp::NumericVector cut = cuts[j];
        const Rcpp::NumericVector candidate = candidates[j];
        const int k = static_cast<int>(candidate.size());
        if (cut.size() != k + 1) {
            throw std::invalid_argument("latent_checks: an item's thresholds do not fit its candidates");
        }
        prob.assign(k, 0.0);
        double total = 0;
        // Each threshold's normal probability once, for the categories on
        // either side of it.
        double below_cut = R::pnorm((cut[0] - mean[t]) / sd[t], 0, 1, 1, 0);
        for (int c = 0; c < k; ++c) {
            const double upto = R::pnorm((cut[c + 1] - mean[t]) / sd[t], 0, 1, 1, 0);
            prob[c] = std::max(upto - below_cut, 0.0);
            below_cut = upto;
            total += prob[c];
        }
        int hit = -1;
        for (int c = 0; c < k; ++c) {
            prob[c] = (1 - careless) * prob[c] / total + careless / k;
            if (hit < 0 && candidate[c] == truth[t]) hit = c;
        }
        // The median: the first candidate where the cumulative probability
        // reaches one half.
        double reach = 0;
        int below = 0;
        for (int c = 0; c < k; ++c) {
            reach += prob[c];
            below += reach < 0.5 - 1e-12;
        }
        median[t] = candidate[std::min(below, k - 1)];
        for (int c = 0; c < k; ++c) {
            // (A probability that is not a number goes to the first bin,
            // whose sums it then makes not a number.)
            const double at = std::floor(prob[c] * bins);
            const int bin = at >= 0 ? static_cast<int>(std::min(at, bins - 1.0)) : 0;
            calibration(bin, 0) += prob[c];
            calibration(bin, 1) += c == hit;
            calibration(bin, 2) += 1;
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
            const double last = sorted[size - 1];
            const double chance = std::min(std::max((levels[l] - (held - last)) / last, 0.0), 1.0);
            inside[l] += place < size;
            mass[l] += held;
            randomised[l] += (place < size - 1) + (place == size - 1) * chance;
        }
        checked += 1;
    }
    Rcpp::NumericVector coverage(3 * L);
    for (int l = 0; l < L; ++l) {
        coverage[l] = inside[l] / checked;
        coverage[L + l] = mass[l] / checked;
        coverage[2 * L + l] = randomised[l] / checked;
    }
    return Rcpp::List::create(Rcpp::Named("calibration") = calibration,
                              Rcpp::Named("coverage") = coverage,
                              Rcpp::Named("median") = median);
    END_RCPP
}
