// Building the compact observed cells from a dense matrix, and the moments
// of each column's cells that the fit centres and scales with.
#include "observed_cells.h"

#include <cmath>
#include <limits>
#include <stdexcept>

observed_cells read_observed_cells(SEXP cells, SEXP fold, SEXP skip)
{
    const Rcpp::List list(cells);
    const Rcpp::IntegerVector row = list["row"];
    const Rcpp::IntegerVector col_start = list["col_start"];
    const Rcpp::NumericVector value = list["value"];
    const double n = Rcpp::as<double>(list["n"]);
    const double p = Rcpp::as<double>(list["p"]);
    if (!(n >= 0 && p >= 0) || col_start.size() != static_cast<R_xlen_t>(p) + 1 ||
        row.size() != value.size() || col_start[0] != 0 ||
        col_start[col_start.size() - 1] != row.size()) {
        throw std::invalid_argument("the observed cells are not laid out as column starts, "
                                    "rows and values");
    }
    observed_cells out;
    out.row = row.begin();
    out.col_start = col_start.begin();
    out.value = value.begin();
    out.n = static_cast<arma::uword>(n);
    out.p = static_cast<arma::uword>(p);
    out.count = static_cast<arma::uword>(row.size());
    if (fold != R_NilValue) {
        const Rcpp::IntegerVector folds(fold);
        if (folds.size() != row.size()) {
            throw std::invalid_argument("`fold` must give one fold number per observed cell");
        }
        out.fold = folds.begin();
        out.skip = Rcpp::as<int>(skip);
    }
    return out;
}

// mat: double matrix, NA at the missing cells. Returns list(row, col_start,
// value, n, p) of its other cells, column by column.
extern "C" SEXP _Quvera_observed_cells(SEXP mat_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericMatrix mat(mat_sexp);
    const R_xlen_t n = mat.nrow();
    const R_xlen_t p = mat.ncol();
    R_xlen_t count = 0;
    for (R_xlen_t k = 0; k < mat.size(); ++k) count += !ISNAN(mat[k]);
    if (count > std::numeric_limits<int>::max()) {
        throw std::length_error("more than 2^31 - 1 observed cells; fit fewer rows at a time");
    }
    Rcpp::IntegerVector row(count);
    Rcpp::IntegerVector col_start(p + 1);
    Rcpp::NumericVector value(count);
    R_xlen_t t = 0;
    for (R_xlen_t j = 0; j < p; ++j) {
        col_start[j] = static_cast<int>(t);
        const double* column = &mat[j * n];
        for (R_xlen_t i = 0; i < n; ++i) {
            if (ISNAN(column[i])) continue;
            row[t] = static_cast<int>(i);
            value[t] = column[i];
            ++t;
        }
    }
    col_start[p] = static_cast<int>(t);
    return Rcpp::List::create(Rcpp::Named("row") = row, Rcpp::Named("col_start") = col_start,
                              Rcpp::Named("value") = value,
                              Rcpp::Named("n") = static_cast<double>(n),
                              Rcpp::Named("p") = static_cast<double>(p));
    END_RCPP
}

// Per column, over the cells in use: their count, mean and standard
// deviation (divisor count - 1; NA below two cells).
extern "C" SEXP _Quvera_cell_moments(SEXP cells_sexp, SEXP fold, SEXP skip)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, fold, skip);
    Rcpp::NumericVector count(cells.p);
    Rcpp::NumericVector mean(cells.p);
    Rcpp::NumericVector sd(cells.p);
    for (arma::uword j = 0; j < cells.p; ++j) {
        double m = 0.0;
        double k = 0.0;
        for (int t = cells.col_start[j]; t < cells.col_start[j + 1]; ++t) {
            if (!cells.used(t)) continue;
            k += 1.0;
            m += (cells.value[t] - m) / k;
        }
        double ss = 0.0;
        for (int t = cells.col_start[j]; t < cells.col_start[j + 1]; ++t) {
            if (!cells.used(t)) continue;
            const double d = cells.value[t] - m;
            ss += d * d;
        }
        count[j] = k;
        mean[j] = k > 0 ? m : NA_REAL;
        sd[j] = k > 1 ? std::sqrt(ss / (k - 1.0)) : NA_REAL;
    }
    return Rcpp::List::create(Rcpp::Named("count") = count, Rcpp::Named("mean") = mean,
                              Rcpp::Named("sd") = sd);
    END_RCPP
}
