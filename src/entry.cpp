// R entry point: routine registration and the .Call routine that converts the
// seventeen R arguments and hands them to the fit driver.
#include <RcppArmadillo.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "driver.h"
#include "solver.h"

namespace {

bool is_numeric_type(const SEXP x)
{
    switch (TYPEOF(x)) {
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP:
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
    case REALSXP: return REAL(x)[i];
    case INTSXP: return INTEGER(x)[i] == NA_INTEGER ? NA_REAL : INTEGER(x)[i];
    case LGLSXP: return LOGICAL(x)[i] == NA_LOGICAL ? NA_REAL : LOGICAL(x)[i];
    case RAWSXP: return RAW(x)[i];
    case CPLXSXP: {
        const Rcomplex z = COMPLEX(x)[i];
        return (ISNAN(z.r) || ISNAN(z.i)) ? NA_REAL : z.r;
    }
    default: return NA_REAL;
    }
}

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

// Cell counts are 32-bit unsigned, as for every Armadillo matrix here.
void check_cell_count(const double rows, const double cols)
{
    if (rows * cols > 4294967295.0) {
        throw std::logic_error(
            "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
    }
}

// Dimensions of an R matrix; R keeps "dim" as an integer vector.
int dim_of(const SEXP x, const int which)
{
    return INTEGER(Rf_getAttrib(x, R_DimSymbol))[which];
}

// x and values: the double storage is read in place, never copied or written.
struct in_place_matrix {
    Rcpp::NumericVector storage;
    arma::mat mat;

    explicit in_place_matrix(const SEXP x)
        : storage(checked_double_matrix(x)),
          mat(storage.begin(), dim_of(storage, 0), dim_of(storage, 1), false, true) {}

    static Rcpp::NumericVector checked_double_matrix(const SEXP x)
    {
        Rcpp::NumericVector out = as_double_vector(x);
        if (!Rf_isMatrix(out)) throw Rcpp::not_a_matrix();
        check_cell_count(dim_of(out, 0), dim_of(out, 1));
        return out;
    }
};

// 0-based indices arrive as doubles. A value outside 0 .. 4294967295 (negative,
// NA, NaN, infinite or too large) has no unsigned counterpart: it becomes
// 4294967295, which is never a valid index (a matrix holds at most 4294967295
// cells), so the solver's range check rejects it instead of the cast being
// undefined. Whole numbers in range are truncated toward zero (2.9 gives 2).
arma::uword index_from_double(const double v)
{
    const double t = std::trunc(v);
    if (!(t >= 0.0 && t <= 4294967295.0)) return 4294967295u;
    return static_cast<arma::uword>(t);
}

arma::umat as_index_matrix(const SEXP x)
{
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
    arma::umat out(dim_of(x, 0), dim_of(x, 1), arma::fill::zeros);
    const R_xlen_t len = std::min<R_xlen_t>(out.n_elem, Rf_xlength(x));
    for (R_xlen_t i = 0; i < len; ++i) out[i] = index_from_double(element_as_double(x, i));
    return out;
}

// L and Theta: the shape is looked at before the type, and the cells are copied
// because the fit overwrites them.
arma::mat as_copied_matrix(const SEXP x)
{
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2) throw Rcpp::not_a_matrix();
    arma::mat out(dim_of(x, 0), dim_of(x, 1), arma::fill::zeros);
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    const R_xlen_t len = std::min<R_xlen_t>(out.n_elem, Rf_xlength(x));
    for (R_xlen_t i = 0; i < len; ++i) out[i] = element_as_double(x, i);
    return out;
}

void check_single_value(const SEXP x)
{
    if (Rf_length(x) != 1) {
        throw Rcpp::not_compatible("Expecting a single value: [extent=%i].", Rf_length(x));
    }
}

double as_double_scalar(const SEXP x)
{
    check_single_value(x);
    if (!is_numeric_type(x)) fail_incompatible(x, REALSXP);
    return element_as_double(x, 0);
}

// The rank cap saturates: below 0 or NaN gives 0, above the unsigned range
// gives 4294967295 (no cap), so no out-of-range double reaches the cast.
unsigned as_unsigned_scalar(const SEXP x)
{
    const double t = std::trunc(as_double_scalar(x));
    if (!(t > 0.0)) return 0u;
    if (t >= 4294967295.0) return 4294967295u;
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

// Converts the seventeen arguments of the fit and runs it with the given
// decomposition method, inside Rcpp's random-number scope.
Rcpp::List convert_and_fit(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                           SEXP valuesSEXP, SEXP lambdaSEXP, SEXP d_maxSEXP,
                           SEXP rank_maxSEXP, SEXP ignored_stringSEXP,
                           SEXP svd_tolSEXP, SEXP lossSEXP, SEXP loss_constSEXP,
                           SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP,
                           SEXP max_iterSEXP, SEXP LSEXP, SEXP ThetaSEXP,
                           const svd_method method)
{
    Rcpp::RNGScope rng_scope;

    // Conversions run one statement at a time in this order, so the first bad
    // argument in it is the one reported: Theta before L, and mu last.
    const in_place_matrix x(xSEXP);
    const arma::umat idx_NA                = as_index_matrix(idx_NASEXP);
    const arma::umat idx_observed          = as_index_matrix(idx_observedSEXP);
    const in_place_matrix values(valuesSEXP);
    const Rcpp::NumericVector lambda       = as_double_vector(lambdaSEXP);
    const double d_max                     = as_double_scalar(d_maxSEXP);
    const unsigned rank_max                = as_unsigned_scalar(rank_maxSEXP);
    const std::string ignored_string       = as_single_string(ignored_stringSEXP);
    const double svd_tol                   = as_double_scalar(svd_tolSEXP);
    const std::string loss                 = as_single_string(lossSEXP);
    const double loss_const                = as_double_scalar(loss_constSEXP);
    const double delta                     = as_double_scalar(deltaSEXP);
    const double conv_tol                  = as_double_scalar(conv_tolSEXP);
    const int max_iter                     = as_int_scalar(max_iterSEXP);
    arma::mat Theta                        = as_copied_matrix(ThetaSEXP);
    arma::mat L                            = as_copied_matrix(LSEXP);
    const double mu                        = as_double_scalar(muSEXP);

    return vorn_cpp(x.mat, idx_NA, idx_observed, values.mat, lambda, d_max, rank_max,
                    ignored_string, svd_tol, loss, loss_const, delta, mu, conv_tol,
                    max_iter, std::move(L), std::move(Theta), method);
}

svd_method as_svd_method(const SEXP x)
{
    const std::string name = as_single_string(x);
    if (name == "auto") return svd_method::automatic;
    if (name == "exact") return svd_method::exact;
    if (name == "truncated") return svd_method::truncated;
    throw std::invalid_argument("method must be \"auto\", \"exact\" or \"truncated\"");
}

// A new R double matrix holding a copy of M.
Rcpp::NumericMatrix r_matrix(const arma::mat& M)
{
    Rcpp::NumericMatrix out(M.n_rows, M.n_cols);
    std::copy(M.begin(), M.end(), out.begin());
    return out;
}

} // namespace

// .Call routine behind the fit. Arguments, in order:
//   1  x            numeric matrix n x p, the data; read in place
//   2  idx_NA       numeric matrix, 0-based (row, column) of the unobserved cells
//   3  idx_observed numeric matrix, 0-based (row, column) of the observed cells
//   4  values       numeric matrix m x p, candidate values per column; read in place
//   5  lambda       numeric vector, relative penalty values (any length)
//   6  d_max        number, scale of the penalty values
//   7  rank_max     number, cap on the kept singular values
//   8  ignored_string  one string, not used
//   9  svd_tol      number, a shrunken singular value is kept only above it
//   10 loss         one string: "absolute", "truncated" or "pseudo_huber"
//   11 loss_const   number, constant of the robust losses
//   12 delta        number, growth factor of rho
//   13 mu           number, starting rho of every run
//   14 conv_tol     number, tolerance on the relative change of the objective
//   15 max_iter     number, iteration cap of every run
//   16 L            numeric matrix n x p, starting completed matrix; copied
//   17 Theta        numeric matrix n x p, starting dual matrix; copied
// Returns list(lambda, d_max, L, Z, Theta, objective, converged, nb_iter):
// matrices and scalars for one penalty value, lists of matrices and vectors
// with one entry per value otherwise.
RcppExport SEXP _Quvera_vorn_cpp(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                                 SEXP valuesSEXP, SEXP lambdaSEXP, SEXP d_maxSEXP,
                                 SEXP rank_maxSEXP, SEXP ignored_stringSEXP,
                                 SEXP svd_tolSEXP, SEXP lossSEXP, SEXP loss_constSEXP,
                                 SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP,
                                 SEXP max_iterSEXP, SEXP LSEXP, SEXP ThetaSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject result = convert_and_fit(
        xSEXP, idx_NASEXP, idx_observedSEXP, valuesSEXP, lambdaSEXP, d_maxSEXP, rank_maxSEXP,
        ignored_stringSEXP, svd_tolSEXP, lossSEXP, loss_constSEXP, deltaSEXP, muSEXP,
        conv_tolSEXP, max_iterSEXP, LSEXP, ThetaSEXP, svd_method::automatic);
    return result;
    END_RCPP
}

// Internal, for the agreement tests and the benchmark: the same fit with the
// decomposition forced by an 18th argument, "auto", "exact" or "truncated"
// (truncated only where it applies, else exact). Not part of the API.
RcppExport SEXP _Quvera_vorn_cpp_method(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                                        SEXP valuesSEXP, SEXP lambdaSEXP, SEXP d_maxSEXP,
                                        SEXP rank_maxSEXP, SEXP ignored_stringSEXP,
                                        SEXP svd_tolSEXP, SEXP lossSEXP, SEXP loss_constSEXP,
                                        SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP,
                                        SEXP max_iterSEXP, SEXP LSEXP, SEXP ThetaSEXP,
                                        SEXP methodSEXP)
{
    BEGIN_RCPP
    const svd_method method = as_svd_method(methodSEXP);
    Rcpp::RObject result = convert_and_fit(
        xSEXP, idx_NASEXP, idx_observedSEXP, valuesSEXP, lambdaSEXP, d_maxSEXP, rank_maxSEXP,
        ignored_stringSEXP, svd_tolSEXP, lossSEXP, loss_constSEXP, deltaSEXP, muSEXP,
        conv_tolSEXP, max_iterSEXP, LSEXP, ThetaSEXP, method);
    return result;
    END_RCPP
}

// Internal, behind vorn() and vorn_cv(): one run of the same iteration for one
// penalty, with the options of the R interface. The R functions check every
// argument first. Arguments: x, idx_NA, idx_observed, values as above; penalty
// (lambda times d_max); rank_max; svd_tol; loss; loss_const (one value or one
// per column); delta; mu; conv_tol; max_iter; rho_max (ceiling of rho);
// L and Theta (starting matrices, copied). Returns list(L, Theta, objective,
// converged, nb_iter, rho, d, V): d the singular values of Z, V their right
// singular vectors (p x length(d)).
RcppExport SEXP _Quvera_vorn_fit(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                                 SEXP valuesSEXP, SEXP penaltySEXP, SEXP rank_maxSEXP,
                                 SEXP svd_tolSEXP, SEXP lossSEXP, SEXP loss_constSEXP,
                                 SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP,
                                 SEXP max_iterSEXP, SEXP rho_maxSEXP, SEXP LSEXP,
                                 SEXP ThetaSEXP)
{
    BEGIN_RCPP
    const in_place_matrix x(xSEXP);
    const arma::umat idx_NA       = as_index_matrix(idx_NASEXP);
    const arma::umat idx_observed = as_index_matrix(idx_observedSEXP);
    const in_place_matrix values(valuesSEXP);
    const double penalty          = as_double_scalar(penaltySEXP);
    const unsigned rank_max       = as_unsigned_scalar(rank_maxSEXP);
    const double svd_tol          = as_double_scalar(svd_tolSEXP);
    const std::string loss        = as_single_string(lossSEXP);
    const Rcpp::NumericVector loss_const_r = as_double_vector(loss_constSEXP);
    const arma::vec loss_const(loss_const_r.begin(), loss_const_r.size());
    const double delta            = as_double_scalar(deltaSEXP);
    const double mu               = as_double_scalar(muSEXP);
    const double conv_tol         = as_double_scalar(conv_tolSEXP);
    const int max_iter            = as_int_scalar(max_iterSEXP);
    const double rho_max          = as_double_scalar(rho_maxSEXP);
    arma::mat L                   = as_copied_matrix(LSEXP);
    arma::mat Theta               = as_copied_matrix(ThetaSEXP);

    run_options options;
    options.rho_max = rho_max;
    options.stop_when_stable = true;
    options.check_interrupt = true;
    options.tabulate_losses = true;
    arma::mat Z(x.mat.n_rows, x.mat.n_cols, arma::fill::zeros);
    double objective = R_PosInf;
    bool converged = false;
    int nb_iter = 0;
    run_report report;
    vorn_fit_run(x.mat, idx_NA, idx_observed, values.mat, penalty, rank_max, svd_tol, loss,
                 loss_const, delta, mu, conv_tol, max_iter, options, svd_method::gram,
                 L, Z, Theta, objective, converged, nb_iter, report);
    Z.reset();

    // Each working matrix is released as soon as R has its copy.
    const Rcpp::NumericMatrix L_out = r_matrix(L);
    L.reset();
    const Rcpp::NumericMatrix Theta_out = r_matrix(Theta);
    Theta.reset();
    const Rcpp::NumericMatrix V_out = r_matrix(report.Vt.t());
    return Rcpp::List::create(
        Rcpp::Named("L") = L_out, Rcpp::Named("Theta") = Theta_out,
        Rcpp::Named("objective") = objective, Rcpp::Named("converged") = converged,
        Rcpp::Named("nb_iter") = nb_iter, Rcpp::Named("rho") = report.rho,
        Rcpp::Named("d") = Rcpp::NumericVector(report.values.begin(), report.values.end()),
        Rcpp::Named("V") = V_out);
    END_RCPP
}

extern "C" SEXP _Quvera_blas_threads(SEXP n);

static const R_CallMethodDef CallEntries[] = {
    {"_Quvera_vorn_cpp", (DL_FUNC) &_Quvera_vorn_cpp, 17},
    {"_Quvera_vorn_cpp_method", (DL_FUNC) &_Quvera_vorn_cpp_method, 18},
    {"_Quvera_vorn_fit", (DL_FUNC) &_Quvera_vorn_fit, 16},
    {"_Quvera_blas_threads", (DL_FUNC) &_Quvera_blas_threads, 1},
    {NULL, NULL, 0}
};

RcppExport void R_init_Quvera(DllInfo* dll)
{
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
