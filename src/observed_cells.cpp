// Building the compact observed cells from a dense matrix, and the moments
// of each column's cells that the fit centres and scales with.
#include "observed_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

observed_cells read_observed_cells(SEXP cells, SEXP fold, SEXP skip)
{
    const Rcpp::List list(cells);
    const Rcpp::IntegerVector col = list["col"];
    const Rcpp::IntegerVector row_start = list["row_start"];
    const Rcpp::NumericVector value = list["value"];
    const double n = Rcpp::as<double>(list["n"]);
    const double p = Rcpp::as<double>(list["p"]);
    if (!(n >= 0 && p >= 0) || row_start.size() != static_cast<R_xlen_t>(n) + 1 ||
        col.size() != value.size() || row_start[0] != 0 ||
        row_start[row_start.size() - 1] != col.size()) {
        throw std::invalid_argument("the observed cells are not laid out as row starts, "
                                    "columns and values");
    }
    observed_cells out;
    out.col = col.begin();
    out.row_start = row_start.begin();
    out.value = value.begin();
    out.n = static_cast<arma::uword>(n);
    out.p = static_cast<arma::uword>(p);
    out.count = static_cast<arma::uword>(col.size());
    if (fold != R_NilValue) {
        const Rcpp::IntegerVector folds(fold);
        if (folds.size() != col.size()) {
            throw std::invalid_argument("`fold` must give one fold number per observed cell");
        }
        out.fold = folds.begin();
        out.skip = Rcpp::as<int>(skip);
    }
    return out;
}

// mat: double matrix, NA at the missing cells. Returns list(col, row_start,
// value, n, p) of its other cells, row by row.
extern "C" SEXP _Quvera_observed_cells(SEXP mat_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericMatrix mat(mat_sexp);
    const R_xlen_t n = mat.nrow();
    const R_xlen_t p = mat.ncol();
    // Rows a block at a time, so that the counters and cells written stay in
    // cache while the columns are read.
    const R_xlen_t block = 4096;
    std::vector<R_xlen_t> per_row(n + 1, 0);
    for (R_xlen_t first = 0; first < n; first += block) {
        const R_xlen_t last = std::min(n, first + block);
        for (R_xlen_t j = 0; j < p; ++j) {
            const double* column = &mat[j * n];
            for (R_xlen_t i = first; i < last; ++i) per_row[i + 1] += !ISNAN(column[i]);
        }
    }
    for (R_xlen_t i = 0; i < n; ++i) per_row[i + 1] += per_row[i];
    const R_xlen_t count = per_row[n];
    if (count > std::numeric_limits<int>::max()) {
        throw std::length_error("more than 2^31 - 1 observed cells; fit fewer rows at a time");
    }
    Rcpp::IntegerVector col(count);
    Rcpp::IntegerVector row_start(n + 1);
    Rcpp::NumericVector value(count);
    for (R_xlen_t i = 0; i <= n; ++i) row_start[i] = static_cast<int>(per_row[i]);
    // Columns in order: each row's cells come out in increasing column.
    for (R_xlen_t first = 0; first < n; first += block) {
        const R_xlen_t last = std::min(n, first + block);
        for (R_xlen_t j = 0; j < p; ++j) {
            const double* column = &mat[j * n];
            for (R_xlen_t i = first; i < last; ++i) {
                if (ISNAN(column[i])) continue;
                const R_xlen_t t = per_row[i]++;
                col[t] = static_cast<int>(j);
                value[t] = column[i];
            }
        }
    }
    return Rcpp::List::create(Rcpp::Named("col") = col, Rcpp::Named("row_start") = row_start,
                              Rcpp::Named("value") = value,
                              Rcpp::Named("n") = static_cast<double>(n),
                              Rcpp::Named("p") = static_cast<double>(p));
    END_RCPP
}

// Positions (1-based) of the cells in column-major order: the order in
// which R's which() lists the observed cells of the matrix.
extern "C" SEXP _Quvera_cell_column_order(SEXP cells_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    std::vector<R_xlen_t> start(cells.p + 1, 0);
    for (arma::uword t = 0; t < cells.count; ++t) ++start[cells.col[t] + 1];
    for (arma::uword j = 0; j < cells.p; ++j) start[j + 1] += start[j];
    Rcpp::IntegerVector order(cells.count);
    for (arma::uword t = 0; t < cells.count; ++t) {
        order[start[cells.col[t]]++] = static_cast<int>(t + 1);
    }
    return order;
    END_RCPP
}

// Per column, over the cells in use: their count, mean and standard
// deviation (divisor count - 1; NA below two cells).
extern "C" SEXP _Quvera_cell_moments(SEXP cells_sexp, SEXP fold, SEXP skip)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, fold, skip);
    arma::vec count(cells.p, arma::fill::zeros);
    arma::vec sum(cells.p, arma::fill::zeros);
    for (arma::uword t = 0; t < cells.count; ++t) {
        if (!cells.used(t)) continue;
        count[cells.col[t]] += 1.0;
        sum[cells.col[t]] += cells.value[t];
    }
    const arma::vec mean = sum / arma::clamp(count, 1.0, arma::datum::inf);
    arma::vec ss(cells.p, arma::fill::zeros);
    for (arma::uword t = 0; t < cells.count; ++t) {
        if (!cells.used(t)) continue;
        const double d = cells.value[t] - mean[cells.col[t]];
        ss[cells.col[t]] += d * d;
    }
    Rcpp::NumericVector out_mean(cells.p);
    Rcpp::NumericVector out_sd(cells.p);
    for (arma::uword j = 0; j < cells.p; ++j) {
        out_mean[j] = count[j] > 0 ? mean[j] : NA_REAL;
        out_sd[j] = count[j] > 1 ? std::sqrt(ss[j] / (count[j] - 1.0)) : NA_REAL;
    }
    return Rcpp::List::create(Rcpp::Named("count") =
                                  Rcpp::NumericVector(count.begin(), count.end()),
                              Rcpp::Named("mean") = out_mean, Rcpp::Named("sd") = out_sd);
    END_RCPP
}
