// Conversion of R arguments into native values: R's own coercion rules,
// with Rcpp's exception types and messages, and no warnings.
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

bool is_numeric_type(const SEXP x)
{
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
        return true;
    default:
        return false;
    }
}

void fail_incompatible(const SEXP x, const int target)
{
    throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                               Rf_type2char(TYPEOF(x)), Rf_type2char(target));
}

// R's coercion of one numeric element to double. Written out rather than
// calling Rf_coerceVector so that discarded imaginary parts raise no warning.
double element_as_double(const SEXP x, const R_xlen_t i)
{
    switch (TYPEOF(x)) {
    case REALSXP:
        return REAL(x)[i];
    case INTSXP:
        return INTEGER(x)[i] == NA_INTEGER ? NA_REAL : INTEGER(x)[i];
    case LGLSXP:
        return LOGICAL(x)[i] == NA_LOGICAL ? NA_REAL : LOGICAL(x)[i];
    case RAWSXP:
        return RAW(x)[i];
    case CPLXSXP: {
        const Rcomplex z = COMPLEX(x)[i];
        return (ISNAN(z.r) || ISNAN(z.i)) ? NA_REAL : z.r;
    }
    default:
        return NA_REAL;
    }
}

// Cell counts are 32-bit unsigned, as for every Armadillo matrix here; the
// message is the one callers of the registered routine match.
void check_cell_count(const double rows, const double cols)
{
    if (rows * cols > largest_count) {
        throw std::logic_error(
            "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
    }
}

// Dimensions of an R matrix; R keeps "dim" as an integer vector.
int dim_of(const SEXP x, const int which)
{
    return INTEGER(Rf_getAttrib(x, R_DimSymbol))[which];
}

// x and values: a double matrix of at most largest_count cells.
Rcpp::NumericVector checked_double_matrix(const SEXP x)
{
    Rcpp::NumericVector out = as_double_vector(x);
    if (!Rf_isMatrix(out)) throw Rcpp::not_a_matrix();
    check_cell_count(dim_of(out, 0), dim_of(out, 1));
    return out;
}

// 0-based indices arrive as doubles. A value outside 0 .. largest_count
// (negative, NA, NaN, infinite or too large) has no unsigned counterpart: it
// becomes largest_count, which is never a valid index (a matrix holds at most
// largest_count cells), so the solver's range check rejects it instead of the
// cast being undefined. Whole numbers in range are truncated toward zero (2.9
// gives 2).
arma::uword index_from_double(const double v)
{
    const double t = std::trunc(v);
    if (!(t >= 0.0 && t <= largest_count)) return largest_count;
    return static_cast<arma::uword>(t);
}

// Calls store(i, x[i] as double) for the first len elements of x. Double and
// integer vectors, what R hands over in practice, are read directly; the
// other numeric types go element by element through element_as_double().
template <class Store>
void each_as_double(const SEXP x, const R_xlen_t len, const Store& store)
{
    if (TYPEOF(x) == REALSXP) {
        const double* values = REAL(x);
        for (R_xlen_t i = 0; i < len; ++i) store(i, values[i]);
    } else if (TYPEOF(x) == INTSXP) {
        const int* values = INTEGER(x);
        for (R_xlen_t i = 0; i < len; ++i) {
            store(i, values[i] == NA_INTEGER ? NA_REAL : static_cast<double>(values[i]));
        }
    } else {
        for (R_xlen_t i = 0; i < len; ++i) store(i, element_as_double(x, i));
    }
}

void check_single_value(const SEXP x)
{
    if (Rf_length(x) != 1) {
        throw Rcpp::not_compatible("Expecting a single value: [extent=%i].", Rf_length(x));
    }
}

} // namespace

// A double R vector with the data of x: x itself when it is already double,
// else a new protected copy that keeps x's attributes (dim included).
Rcpp::NumericVector as_double_vector(const SEXP x)
{
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    if (TYPEOF(x) == REALSXP) return Rcpp::NumericVector(x);
    const R_xlen_t len = Rf_xlength(x);
    Rcpp::NumericVector out(Rcpp::no_init(len));
    for (R_xlen_t i = 0; i < len; ++i) out[i] = element_as_double(x, i);
    SHALLOW_DUPLICATE_ATTRIB(out, x);
    return out;
}

arma::umat as_index_matrix(const SEXP x)
{
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
    // Cells beyond a vector shorter than its dimensions say stay zero; the
    // others are written once, without zeroing them first.
    arma::umat out(dim_of(x, 0), dim_of(x, 1));
    const R_xlen_t len = std::min<R_xlen_t>(out.n_elem, Rf_xlength(x));
    arma::uword* cells = out.memptr();
    each_as_double(x, len, [cells](R_xlen_t i, double v) { cells[i] = index_from_double(v); });
    std::fill(cells + len, cells + out.n_elem, arma::uword(0));
    return out;
}

// L and Theta: the shape is looked at before the type, and the cells are copied
// because the fit overwrites them.
arma::mat as_copied_matrix(const SEXP x)
{
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2) throw Rcpp::not_a_matrix();
    arma::mat out(dim_of(x, 0), dim_of(x, 1));
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    const R_xlen_t len = std::min<R_xlen_t>(out.n_elem, Rf_xlength(x));
    double* cells = out.memptr();
    each_as_double(x, len, [cells](R_xlen_t i, double v) { cells[i] = v; });
    std::fill(cells + len, cells + out.n_elem, 0.0);
    return out;
}

double as_double_scalar(const SEXP x)
{
    check_single_value(x);
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    return element_as_double(x, 0);
}

// The rank cap saturates: below 0 or NaN gives 0, above the unsigned range
// gives largest_count (no cap), so no out-of-range double reaches the cast.
unsigned as_unsigned_scalar(const SEXP x)
{
    const double t = std::trunc(as_double_scalar(x));
    if (!(t > 0.0)) return 0u;
    if (t >= largest_count) return largest_count;
    return static_cast<unsigned>(t);
}

// R's coercion to integer: doubles truncate toward zero; NA, NaN and values
// outside the signed 32-bit range become NA (-2147483648), without a warning.
int as_int_scalar(const SEXP x)
{
    check_single_value(x);
    if (!is_numeric_type(x)) fail_incompatible(x, INTSXP);
    if (TYPEOF(x) == INTSXP) return INTEGER(x)[0];
    if (TYPEOF(x) == LGLSXP) return LOGICAL(x)[0];
    const double t = std::trunc(element_as_double(x, 0));
    if (!(t > -2147483648.0 && t <= 2147483647.0)) return NA_INTEGER;
    return static_cast<int>(t);
}

std::string as_single_string(const SEXP x)
{
    if (TYPEOF(x) == CHARSXP) return CHAR(x);
    if (!Rf_isString(x) || Rf_length(x) != 1) {
        throw Rcpp::not_compatible("Expecting a single string value: [type=%s; extent=%i].",
                                   Rf_type2char(TYPEOF(x)), Rf_length(x));
    }
    return CHAR(STRING_ELT(x, 0));
}

in_place_matrix::in_place_matrix(const SEXP x)
    : storage(checked_double_matrix(x)),
      mat(storage.begin(), dim_of(storage, 0), dim_of(storage, 1), false, true)
{
}

Rcpp::NumericMatrix r_matrix(const arma::mat& M)
{
    Rcpp::NumericMatrix out(M.n_rows, M.n_cols);
    std::copy(M.begin(), M.end(), out.begin());
    return out;
}
