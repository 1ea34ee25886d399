// The runs of one penalty path in one session: the data, the cell lists and
// the candidate table are converted once, and L, Z, the scaled dual and the
// runs' buffers stay in native memory from one penalty value to the next,
// rather than being allocated and converted anew for every value. Per value
// R gets only what it reads (L and the run's results).
#include <RcppArmadillo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "interface_options.h"
#include "path_output.h"
#include "run.h"
#include "side_by_side.h"

namespace {

struct path_session {
    in_place_matrix x;
    in_place_matrix values;
    arma::umat idx_NA;
    arma::umat idx_observed;
    unsigned rank_max;
    double svd_tol, delta, mu, conv_tol;
    int max_iter;
    named_loss loss;
    run_options options;
    // Between runs Theta holds the scaled dual at rho = mu: Theta / rho as
    // the last run left it, times mu.
    arma::mat L, Z, Theta;
    run_workspace workspace;
    path_output output;

    path_session(SEXP x_, SEXP values_) : x(x_), values(values_) {}
};

path_session& session_of(const SEXP pointer)
{
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrAddr(pointer) == nullptr) {
        throw std::invalid_argument(
            "the path session is gone (a session does not survive saving or another R process)");
    }
    return *static_cast<path_session*>(R_ExternalPtrAddr(pointer));
}

// The external pointer owns its session until the session is taken back
// here, by _Quvera_path_end or by R's finalizer, whichever comes first; the
// pointer is left empty.
std::unique_ptr<path_session> take_session(const SEXP pointer)
{
    std::unique_ptr<path_session> session(static_cast<path_session*>(R_ExternalPtrAddr(pointer)));
    R_ClearExternalPtr(pointer);
    return session;
}

void finalize_session(const SEXP pointer)
{
    take_session(pointer);
}

// The zero-based (row, column) pairs of x's missing (NaN) and observed
// cells, in column-major order, as R's which(arr.ind = TRUE) lists them.
void cell_lists(const arma::mat& x, arma::umat& missing, arma::umat& observed)
{
    const arma::uword n = x.n_rows, p = x.n_cols;
    arma::uword count = 0;
    for (arma::uword k = 0; k < x.n_elem; ++k) count += std::isnan(x[k]) ? 1 : 0;
    missing.set_size(count, 2);
    observed.set_size(x.n_elem - count, 2);
    arma::uword a = 0, b = 0;
    for (arma::uword j = 0; j < p; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            if (std::isnan(x.at(i, j))) {
                missing.at(a, 0) = i;
                missing.at(a++, 1) = j;
            } else {
                observed.at(b, 0) = i;
                observed.at(b++, 1) = j;
            }
        }
    }
}

} // namespace

// Internal, behind vorn() and vorn_cv(): opens a path session. Arguments as
// _Quvera_vorn_fit's, without the penalty: x, idx_NA, idx_observed, values,
// rank_max, svd_tol, loss, loss_const, delta, mu, conv_tol, max_iter, rho_max,
// continuous, L and Theta (the starting matrices, copied). idx_NA and
// idx_observed both NULL: the session lists x's missing and observed cells
// itself; Theta NULL: it starts at zero. The R functions check every
// argument first. Returns an external pointer.
RcppExport SEXP _Quvera_path_start(SEXP xSEXP, SEXP idx_NASEXP, SEXP idx_observedSEXP,
                                   SEXP valuesSEXP, SEXP rank_maxSEXP, SEXP svd_tolSEXP,
                                   SEXP lossSEXP, SEXP loss_constSEXP, SEXP deltaSEXP, SEXP muSEXP,
                                   SEXP conv_tolSEXP, SEXP max_iterSEXP, SEXP rho_maxSEXP,
                                   SEXP continuousSEXP, SEXP LSEXP, SEXP ThetaSEXP)
{
    BEGIN_RCPP
    auto session = std::make_unique<path_session>(xSEXP, valuesSEXP);
    path_session& s = *session;
    if (Rf_isNull(idx_NASEXP) && Rf_isNull(idx_observedSEXP)) {
        cell_lists(s.x.mat, s.idx_NA, s.idx_observed);
    } else {
        s.idx_NA = as_index_matrix(idx_NASEXP);
        s.idx_observed = as_index_matrix(idx_observedSEXP);
    }
    s.rank_max = as_unsigned_scalar(rank_maxSEXP);
    s.svd_tol = as_double_scalar(svd_tolSEXP);
    const std::string loss = as_single_string(lossSEXP);
    const Rcpp::NumericVector loss_const = as_double_vector(loss_constSEXP);
    s.delta = as_double_scalar(deltaSEXP);
    s.mu = as_double_scalar(muSEXP);
    s.conv_tol = as_double_scalar(conv_tolSEXP);
    s.max_iter = as_int_scalar(max_iterSEXP);
    const double rho_max = as_double_scalar(rho_maxSEXP);
    std::vector<unsigned char> continuous = as_column_flags(continuousSEXP, s.x.mat.n_cols);
    s.loss = interface_loss(loss, loss_const, s.x.mat.n_cols);
    s.options = interface_options(rho_max, std::move(continuous));
    s.L = as_copied_matrix(LSEXP);
    if (Rf_isNull(ThetaSEXP)) {
        s.Theta.zeros(s.x.mat.n_rows, s.x.mat.n_cols);
    } else {
        s.Theta = as_copied_matrix(ThetaSEXP);
    }
    s.Z.zeros(s.x.mat.n_rows, s.x.mat.n_cols);
    // The pointer takes the session over once its finalizer is in place.
    Rcpp::XPtr<path_session> pointer(session.get(), false);
    R_RegisterCFinalizerEx(pointer, finalize_session, TRUE);
    session.release();
    return pointer;
    END_RCPP
}

namespace {

// What one run of a session leaves besides the session's own matrices.
struct session_run {
    double objective = R_PosInf;
    bool converged = false;
    int nb_iter = 0;
    run_report report;
};

// The run of the next penalty value in a session, from its L and scaled
// dual. Touches no R object, so that runs of several sessions can go on
// threads side by side; options carries the interrupt check and the cancel
// flag of the thread it runs on.
void run_next(path_session& s, const double penalty, const run_options& options, session_run& out)
{
    const run_inputs in{s.x.mat,   s.idx_NA, s.idx_observed, s.values.mat, penalty, s.rank_max,
                        s.svd_tol, s.delta,  s.conv_tol,     s.max_iter,   options};
    vorn_run(s.loss, in, s.mu,
             run_state{s.L, s.Z, s.Theta, out.objective, out.converged, out.nb_iter, &out.report,
                       &s.workspace});
    // The next value starts from Theta / rho with rho back at mu. A run that
    // did not iterate left Theta as it was, at rho = mu, and reports no rho.
    if (out.nb_iter > 0) s.Theta *= s.mu / out.report.rho;
}

// list(L, objective, converged, nb_iter, rho, d, V, finite): as
// _Quvera_vorn_fit's without Theta, which stays in the session, and finite,
// whether the objective, d and the scaled dual are all finite. A session
// told what to return (_Quvera_path_output) gives, in place of L, `index`
// and `continuous_L` (see completion_index()) or the hidden cells' `mae`
// and `exact`, or neither.
Rcpp::List run_result(const path_session& s, const session_run& run)
{
    const bool finite =
        std::isfinite(run.objective) && run.report.d.is_finite() && s.Theta.is_finite();
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("objective") = run.objective, Rcpp::Named("converged") = run.converged,
        Rcpp::Named("nb_iter") = run.nb_iter, Rcpp::Named("rho") = run.report.rho,
        Rcpp::Named("d") = Rcpp::NumericVector(run.report.d.begin(), run.report.d.end()),
        Rcpp::Named("V") = r_matrix(run.report.Vt.t()), Rcpp::Named("finite") = finite);
    const path_output& o = s.output;
    if (!o.configured) {
        out.push_front(r_matrix(s.L), "L");
        return out;
    }
    if (o.index) {
        out.push_back(completion_index(o, s.L, s.values.mat, s.options.continuous), "index");
        out.push_back(continuous_columns(o, s.L, s.options.continuous), "continuous_L");
    }
    if (!o.hidden.empty()) {
        const Rcpp::NumericVector scores = hidden_scores(o, s.L);
        out.push_back(scores[0], "mae");
        out.push_back(scores[1], "exact");
    }
    return out;
}

} // namespace

// Internal: the run of the next penalty value (the penalty itself, lambda
// times d_max) in a session. Returns run_result()'s list.
RcppExport SEXP _Quvera_path_run(SEXP sessionSEXP, SEXP penaltySEXP)
{
    BEGIN_RCPP
    path_session& s = session_of(sessionSEXP);
    const double penalty = as_double_scalar(penaltySEXP);
    session_run run;
    run_next(s, penalty, s.options, run);
    return run_result(s, run);
    END_RCPP
}

// Internal: the next run of each session of a list, session i at penalty i,
// on up to `threads` threads, R's own among them. The sessions are
// independent, so each run gives what it would give alone. Only R's thread
// checks for an interrupt; an interrupt or an error in any run cancels the
// others between their iterations, and is raised once all have stopped.
// Returns the list of run_result()'s lists.
RcppExport SEXP _Quvera_path_run_together(SEXP sessionsSEXP, SEXP penaltiesSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    if (TYPEOF(sessionsSEXP) != VECSXP) throw std::invalid_argument("sessions must be a list");
    const R_xlen_t count = Rf_xlength(sessionsSEXP);
    const Rcpp::NumericVector penalties = as_double_vector(penaltiesSEXP);
    if (penalties.size() != count) {
        throw std::invalid_argument("penalties must hold one value per session");
    }
    const int threads = as_int_scalar(threadsSEXP);
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    std::vector<path_session*> sessions(count);
    for (R_xlen_t i = 0; i < count; ++i) {
        sessions[i] = &session_of(VECTOR_ELT(sessionsSEXP, i));
        for (R_xlen_t j = 0; j < i; ++j) {
            if (sessions[j] == sessions[i]) {
                throw std::invalid_argument("a session may run only once at a time");
            }
        }
    }

    std::vector<session_run> runs(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<bool> cancel(false);
    std::atomic<R_xlen_t> next(0);
    // Each thread takes the next session not yet taken until none is left.
    auto work = [&](const bool on_r_thread) {
        for (R_xlen_t i = next++; i < count; i = next++) {
            run_options options = sessions[i]->options;
            options.check_interrupt = options.check_interrupt && on_r_thread;
            options.cancel = &cancel;
            try {
                run_next(*sessions[i], penalties[i], options, runs[i]);
            } catch (...) {
                failures[i] = std::current_exception();
                cancel = true;
            }
        }
    };
    run_side_by_side(threads, count, work);

    // The first failure that is not a cancellation caused by another.
    for (const std::exception_ptr& failure : failures) {
        if (!failure) continue;
        try {
            std::rethrow_exception(failure);
        } catch (const run_cancelled&) {
            continue;
        }
    }
    Rcpp::List out(count);
    for (R_xlen_t i = 0; i < count; ++i) out[i] = run_result(*sessions[i], runs[i]);
    return out;
    END_RCPP
}

// Internal: what the runs of a session return. rows: for each row of the
// whole data (n_full of them), the 1-based row of the session's data, or 0
// for a row without an answer, whose cells take empty_row (one value per
// column); index: whether runs return the completion as candidate rows;
// hidden: the 0-based positions in the whole data of a fold's hidden cells
// (NULL for none), with their data values `truth` and the `scale` and
// `center` that bring each back to the data's scale. Returns NULL.
RcppExport SEXP _Quvera_path_output(SEXP sessionSEXP, SEXP rowsSEXP, SEXP emptySEXP,
                                    SEXP indexSEXP, SEXP hiddenSEXP, SEXP truthSEXP,
                                    SEXP scaleSEXP, SEXP centerSEXP)
{
    BEGIN_RCPP
    path_session& s = session_of(sessionSEXP);
    const Rcpp::IntegerVector rows(rowsSEXP);
    const Rcpp::NumericVector empty = as_double_vector(emptySEXP);
    if (empty.size() != static_cast<R_xlen_t>(s.L.n_cols)) {
        throw std::invalid_argument("empty_row must hold one value per column");
    }
    path_output out;
    out.n_full = rows.size();
    out.session_row.resize(out.n_full);
    for (arma::uword r = 0; r < out.n_full; ++r) {
        const int row = rows[r];
        if (row == NA_INTEGER || row < 0 || row > static_cast<int>(s.L.n_rows)) {
            throw std::invalid_argument("rows must name rows of the session's data or 0");
        }
        out.session_row[r] = static_cast<long long>(row) - 1;
    }
    out.empty_row.assign(empty.begin(), empty.end());
    out.index = Rcpp::as<bool>(indexSEXP);
    if (!Rf_isNull(hiddenSEXP)) {
        const Rcpp::NumericVector hidden = as_double_vector(hiddenSEXP);
        const Rcpp::NumericVector truth = as_double_vector(truthSEXP);
        const Rcpp::NumericVector scale = as_double_vector(scaleSEXP);
        const Rcpp::NumericVector center = as_double_vector(centerSEXP);
        const double cells = static_cast<double>(out.n_full) * s.L.n_cols;
        if (truth.size() != hidden.size() || scale.size() != hidden.size() ||
            center.size() != hidden.size()) {
            throw std::invalid_argument("truth, scale and center must match hidden");
        }
        for (const double h : hidden) {
            if (!(h >= 0 && h < cells && h == std::floor(h))) {
                throw std::invalid_argument("hidden must hold positions of cells of the data");
            }
        }
        out.hidden.assign(hidden.begin(), hidden.end());
        out.truth.assign(truth.begin(), truth.end());
        out.scale.assign(scale.begin(), scale.end());
        out.center.assign(center.begin(), center.end());
    }
    out.configured = true;
    s.output = std::move(out);
    return R_NilValue;
    END_RCPP
}

// Internal: closes a session at once, releasing its native memory, which R
// does not see and so would not hurry to collect. Closing it again, or a
// session that is gone, does nothing.
RcppExport SEXP _Quvera_path_end(SEXP sessionSEXP)
{
    BEGIN_RCPP
    if (TYPEOF(sessionSEXP) == EXTPTRSXP) finalize_session(sessionSEXP);
    return R_NilValue;
    END_RCPP
}
