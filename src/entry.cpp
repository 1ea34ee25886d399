// .Call routines: each converts its R arguments, in one visible order, and
// hands typed values to the fit driver or to the shared run.
#include <RcppArmadillo.h>

#include <stdexcept>
#include <string>

#include "convert.h"
#include "driver.h"
#include "interface_options.h"
#include "run.h"

namespace {

bool as_flag(const SEXP x, const char* name)
{
    if (TYPEOF(x) != LGLSXP || Rf_length(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
        throw std::invalid_argument(std::string(name) + " must be TRUE or FALSE");
    }
    return LOGICAL(x)[0] != 0;
}

svd_method as_svd_method(const SEXP x)
{
    const std::string name = as_single_string(x);
    if (name == "auto") return svd_method::automatic;
    if (name == "exact") return svd_method::exact;
    if (name == "truncated") return svd_method::truncated;
    if (name == "gram") return svd_method::gram;
    throw std::invalid_argument("method must be \"auto\", \"exact\", \"truncated\" or \"gram\"");
}

stopping_rule as_stopping_rule(const SEXP x)
{
    const std::string name = as_single_string(x);
    if (name == "objective") return stopping_rule::objective;
    if (name == "stable") return stopping_rule::stable;
    throw std::invalid_argument("stop must be \"objective\" or \"stable\"");
}

// Changes the options named in an R list: method, stop, tabulate_losses,
// check_interrupt, continuous. Any other name is refused.
void set_options(run_options& options, const SEXP list, const arma::uword p)
{
    if (TYPEOF(list) != VECSXP) throw std::invalid_argument("options must be a list");
    const R_xlen_t count = Rf_xlength(list);
    const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (count > 0 && TYPEOF(names) != STRSXP) {
        throw std::invalid_argument("options must be a named list");
    }
    for (R_xlen_t i = 0; i < count; ++i) {
        const std::string name = CHAR(STRING_ELT(names, i));
        const SEXP value = VECTOR_ELT(list, i);
        if (name == "method") {
            options.method = as_svd_method(value);
        } else if (name == "stop") {
            options.stop = as_stopping_rule(value);
        } else if (name == "tabulate_losses") {
            options.tabulate_losses = as_flag(value, "tabulate_losses");
        } else if (name == "check_interrupt") {
            options.check_interrupt = as_flag(value, "check_interrupt");
        } else if (name == "continuous") {
            options.continuous = as_column_flags(value, p);
        } else {
            throw std::invalid_argument("unknown option \"" + name + "\"");
        }
    }
}

// One run with the interface's options, changed by option_list when it is
// not NULL. Returns list(L, Theta, objective, converged, nb_iter, rho, d, V),
// with Z appended when with_Z.
Rcpp::List interface_run(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP, SEXP valuesSEXP,
                         SEXP penaltySEXP, SEXP rank_maxSEXP, SEXP svd_tolSEXP, SEXP lossSEXP,
                         SEXP loss_constSEXP, SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP,
                         SEXP max_iterSEXP, SEXP rho_maxSEXP, SEXP continuousSEXP, SEXP LSEXP,
                         SEXP ThetaSEXP, SEXP option_list, const bool with_Z)
{
    const in_place_matrix x(xSEXP);
    const arma::umat idx_NA = as_index_matrix(idx_NASEXP);
    const arma::umat idx_observed = as_index_matrix(idx_observedSEXP);
    const in_place_matrix values(valuesSEXP);
    const double penalty = as_double_scalar(penaltySEXP);
    const unsigned rank_max = as_unsigned_scalar(rank_maxSEXP);
    const double svd_tol = as_double_scalar(svd_tolSEXP);
    const std::string loss = as_single_string(lossSEXP);
    const Rcpp::NumericVector loss_const = as_double_vector(loss_constSEXP);
    const double delta = as_double_scalar(deltaSEXP);
    const double mu = as_double_scalar(muSEXP);
    const double conv_tol = as_double_scalar(conv_tolSEXP);
    const int max_iter = as_int_scalar(max_iterSEXP);
    const double rho_max = as_double_scalar(rho_maxSEXP);
    std::vector<unsigned char> continuous = as_column_flags(continuousSEXP, x.mat.n_cols);
    arma::mat L = as_copied_matrix(LSEXP);
    arma::mat Theta = as_copied_matrix(ThetaSEXP);

    const named_loss chosen_loss = interface_loss(loss, loss_const, x.mat.n_cols);
    run_options options = interface_options(rho_max, std::move(continuous));
    if (!Rf_isNull(option_list)) set_options(options, option_list, x.mat.n_cols);

    arma::mat Z(x.mat.n_rows, x.mat.n_cols, arma::fill::zeros);
    double objective = R_PosInf;
    bool converged = false;
    int nb_iter = 0;
    run_report report;
    const run_inputs in{x.mat,   idx_NA, idx_observed, values.mat, penalty, rank_max,
                        svd_tol, delta,  conv_tol,     max_iter,   options};
    vorn_run(chosen_loss, in, mu, run_state{L, Z, Theta, objective, converged, nb_iter, &report});

    // Each working matrix is released as soon as R has its copy.
    if (!with_Z) Z.reset();
    const Rcpp::NumericMatrix L_out = r_matrix(L);
    L.reset();
    const Rcpp::NumericMatrix Theta_out = r_matrix(Theta);
    Theta.reset();
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("L") = L_out, Rcpp::Named("Theta") = Theta_out,
        Rcpp::Named("objective") = objective, Rcpp::Named("converged") = converged,
        Rcpp::Named("nb_iter") = nb_iter, Rcpp::Named("rho") = report.rho,
        Rcpp::Named("d") = Rcpp::NumericVector(report.d.begin(), report.d.end()),
        Rcpp::Named("V") = r_matrix(report.Vt.t()));
    if (with_Z) out.push_back(r_matrix(Z), "Z");
    return out;
}

} // namespace

// .Call routine of the fit. Arguments, in order:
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
                                 SEXP rank_maxSEXP, SEXP ignored_stringSEXP, SEXP svd_tolSEXP,
                                 SEXP lossSEXP, SEXP loss_constSEXP, SEXP deltaSEXP, SEXP muSEXP,
                                 SEXP conv_tolSEXP, SEXP max_iterSEXP, SEXP LSEXP, SEXP ThetaSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject result;
    // The fit draws no random numbers, yet the routine's contract has it load
    // R's random-number state here and save it back on the way out, on
    // success and failure alike: a session without a seed has one after a
    // call.
    Rcpp::RNGScope rng_scope;
    // One statement per argument, in this order, so the first bad argument
    // in it is the one reported; Theta, L and mu come last, in that order.
    const in_place_matrix x(xSEXP);
    const arma::umat idx_NA = as_index_matrix(idx_NASEXP);
    const arma::umat idx_observed = as_index_matrix(idx_observedSEXP);
    const in_place_matrix values(valuesSEXP);
    const Rcpp::NumericVector lambda = as_double_vector(lambdaSEXP);
    const double d_max = as_double_scalar(d_maxSEXP);
    const unsigned rank_max = as_unsigned_scalar(rank_maxSEXP);
    const std::string ignored_string = as_single_string(ignored_stringSEXP);
    const double svd_tol = as_double_scalar(svd_tolSEXP);
    const std::string loss = as_single_string(lossSEXP);
    const double loss_const = as_double_scalar(loss_constSEXP);
    const double delta = as_double_scalar(deltaSEXP);
    const double conv_tol = as_double_scalar(conv_tolSEXP);
    const int max_iter = as_int_scalar(max_iterSEXP);
    arma::mat Theta = as_copied_matrix(ThetaSEXP);
    arma::mat L = as_copied_matrix(LSEXP);
    const double mu = as_double_scalar(muSEXP);
    result = vorn_cpp(x.mat, idx_NA, idx_observed, values.mat, lambda, d_max, rank_max,
                      ignored_string, svd_tol, loss, loss_const, delta, mu, conv_tol, max_iter,
                      std::move(L), std::move(Theta));
    return result;
    END_RCPP
}

// Internal, for the tests: one run alone of the run that vorn() and vorn_cv()
// make for each penalty value in a path session (path_session.cpp), with the
// options of the R interface (the A'A decomposition, the stability rule,
// interrupts, losses looked up per column). Arguments: x, idx_NA,
// idx_observed, values as above; penalty (lambda times d_max); rank_max;
// svd_tol; loss; loss_const (one value or one per column); delta; mu;
// conv_tol; max_iter; rho_max (ceiling of rho); continuous (logical, one per
// column, or empty); L and Theta (starting matrices, copied). Returns
// list(L, Theta, objective, converged, nb_iter, rho, d, V): d the singular
// values of Z, V their right singular vectors (p x length(d)).
RcppExport SEXP _Quvera_vorn_fit(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                                 SEXP valuesSEXP, SEXP penaltySEXP, SEXP rank_maxSEXP,
                                 SEXP svd_tolSEXP, SEXP lossSEXP, SEXP loss_constSEXP,
                                 SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP, SEXP max_iterSEXP,
                                 SEXP rho_maxSEXP, SEXP continuousSEXP, SEXP LSEXP, SEXP ThetaSEXP)
{
    BEGIN_RCPP
    return interface_run(xSEXP, idx_NASEXP, idx_observedSEXP, valuesSEXP, penaltySEXP, rank_maxSEXP,
                         svd_tolSEXP, lossSEXP, loss_constSEXP, deltaSEXP, muSEXP, conv_tolSEXP,
                         max_iterSEXP, rho_maxSEXP, continuousSEXP, LSEXP, ThetaSEXP, R_NilValue,
                         false);
    END_RCPP
}

// Internal, for the tests and the benchmark: _Quvera_vorn_fit's run with its
// options changed by a 17th argument, a named list (or NULL) of
//   method           "gram" (the interface's), "auto", "exact" or "truncated"
//   stop             "stable" (the interface's) or "objective"
//   tabulate_losses  TRUE (the interface's) or FALSE
//   check_interrupt  TRUE (the interface's) or FALSE
//   continuous       logical, one per column (none, the default)
// Returns _Quvera_vorn_fit's list with Z appended. Not part of the API.
RcppExport SEXP _Quvera_vorn_run(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                                 SEXP valuesSEXP, SEXP penaltySEXP, SEXP rank_maxSEXP,
                                 SEXP svd_tolSEXP, SEXP lossSEXP, SEXP loss_constSEXP,
                                 SEXP deltaSEXP, SEXP muSEXP, SEXP conv_tolSEXP, SEXP max_iterSEXP,
                                 SEXP rho_maxSEXP, SEXP LSEXP, SEXP ThetaSEXP, SEXP optionsSEXP)
{
    BEGIN_RCPP
    return interface_run(xSEXP, idx_NASEXP, idx_observedSEXP, valuesSEXP, penaltySEXP, rank_maxSEXP,
                         svd_tolSEXP, lossSEXP, loss_constSEXP, deltaSEXP, muSEXP, conv_tolSEXP,
                         max_iterSEXP, rho_maxSEXP, R_NilValue, LSEXP, ThetaSEXP, optionsSEXP,
                         true);
    END_RCPP
}
