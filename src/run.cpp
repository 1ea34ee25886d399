// The ADMM run: one iteration for every loss and entry point, the loss handed
// in as a small function object (loss.h) that the candidate loops inline.
#include "run.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "nearest_candidate.h"

namespace {

// Input checks, made once before the first iteration: no input may make a
// cell pass read or write outside a matrix. Shape faults are
// std::logic_error, malformed tables std::invalid_argument, pairs outside
// std::out_of_range.
std::string shape(const arma::uword rows, const arma::uword cols)
{
    std::ostringstream out;
    out << rows << "x" << cols;
    return out.str();
}

void check_two_columns(const char* name, const arma::umat& idx, const arma::uword n,
                       const arma::uword p)
{
    if (idx.n_cols < 2) {
        throw std::invalid_argument(std::string(name) + " is a " + shape(idx.n_rows, idx.n_cols) +
                                    " matrix; expected two columns (0-based row, column) for a " +
                                    shape(n, p) + " data matrix");
    }
}

void check_pairs_in_range(const char* name, const arma::umat& idx, const arma::uword n,
                          const arma::uword p, const bool as_element_access)
{
    const arma::uword* rows = idx.colptr(0);
    const arma::uword* cols = idx.colptr(1);
    for (arma::uword r = 0; r < idx.n_rows; ++r) {
        if (rows[r] < n && cols[r] < p) continue;
        if (as_element_access) throw std::out_of_range("Mat::operator(): index out of bounds");
        std::ostringstream message;
        message << "row " << r + 1 << " of " << name << " lies outside the " << shape(n, p)
                << " data matrix; pairs are 0-based (row, column)";
        throw std::out_of_range(message.str());
    }
}

// "<operation>: incompatible matrix dimensions: RxC and RxC", the text that
// callers of the registered routine match for L, Z and Theta of different
// shapes.
void check_same_shape(const char* operation, const arma::uword a_rows, const arma::uword a_cols,
                      const arma::uword b_rows, const arma::uword b_cols)
{
    if (a_rows != b_rows || a_cols != b_cols) {
        throw std::logic_error(std::string(operation) + ": incompatible matrix dimensions: " +
                               shape(a_rows, a_cols) + " and " + shape(b_rows, b_cols));
    }
}

// The shape checks come first, in the order the iteration itself makes them.
void check_run_inputs(const arma::mat& x, const arma::umat& idx_NA, const arma::umat& idx_observed,
                      const arma::mat& values, const arma::mat& L, const arma::mat& Z,
                      const arma::mat& Theta, const bool bounds_as_element_access)
{
    const arma::uword n = x.n_rows, p = x.n_cols;
    check_same_shape("addition", L.n_rows, L.n_cols, Theta.n_rows, Theta.n_cols);
    check_same_shape("subtraction", L.n_rows, L.n_cols, n, p);
    check_same_shape("subtraction", L.n_rows, L.n_cols, Z.n_rows, Z.n_cols);
    check_two_columns("idx_NA", idx_NA, n, p);
    check_two_columns("idx_observed", idx_observed, n, p);
    if (values.n_rows < 1 || values.n_cols < p) {
        throw std::invalid_argument(
            "values is a " + shape(values.n_rows, values.n_cols) +
            " matrix; expected at least one row and one column per column of the " + shape(n, p) +
            " data matrix");
    }
    check_pairs_in_range("idx_NA", idx_NA, n, p, false);
    check_pairs_in_range("idx_observed", idx_observed, n, p, bounds_as_element_access);
}

// Whether column j is continuous; `continuous` is null when none is.
inline bool is_continuous(const unsigned char* continuous, const arma::uword j)
{
    return continuous && continuous[j];
}

// The matrices a cell pass reads and writes, as plain memory: a pass indexes
// them cell by cell, and through these the compiler need not reload the
// matrices' sizes and memory after every write to L.
struct cell_matrices {
    const double* x;
    const double* Z;
    const double* Theta;
    double* L;
    arma::uword n_rows;

    cell_matrices(const arma::mat& x_, const arma::mat& Z_, const arma::mat& Theta_, arma::mat& L_)
        : x(x_.memptr()), Z(Z_.memptr()), Theta(Theta_.memptr()), L(L_.memptr()), n_rows(L_.n_rows)
    {
    }
    arma::uword at(const arma::uword i, const arma::uword j) const { return i + j * n_rows; }
};

// Writes L's cell c := v and returns 1 when its value changed, else 0:
// counted without a branch, since in early iterations whether a cell changes
// is unpredictable.
inline arma::uword write_cell(double* L, const arma::uword c, const double v)
{
    const arma::uword changed = L[c] != v;
    L[c] = v;
    return changed;
}

// The passes run with the number of candidates m fixed at compile time for
// the usual scales, so that the candidate loops unroll, and read it at run
// time (M = 0) otherwise.
template <arma::uword M>
inline arma::uword candidate_count(const arma::uword m)
{
    return M > 0 ? M : m;
}

// Calls pass(std::integral_constant<arma::uword, M>()) with M = m for m in
// 2..12, else with M = 0.
template <class Pass>
auto with_candidate_count(const arma::uword m, const Pass& pass)
{
    using std::integral_constant;
    switch (m) {
    case 2: return pass(integral_constant<arma::uword, 2>());
    case 3: return pass(integral_constant<arma::uword, 3>());
    case 4: return pass(integral_constant<arma::uword, 4>());
    case 5: return pass(integral_constant<arma::uword, 5>());
    case 6: return pass(integral_constant<arma::uword, 6>());
    case 7: return pass(integral_constant<arma::uword, 7>());
    case 8: return pass(integral_constant<arma::uword, 8>());
    case 9: return pass(integral_constant<arma::uword, 9>());
    case 10: return pass(integral_constant<arma::uword, 10>());
    case 11: return pass(integral_constant<arma::uword, 11>());
    case 12: return pass(integral_constant<arma::uword, 12>());
    default: return pass(integral_constant<arma::uword, 0>());
    }
}

// Unobserved cells take the candidate nearest to the shifted low-rank
// estimate, or in a continuous column the estimate itself. Returns the
// number of discrete cells that changed.
template <arma::uword M>
arma::uword unobserved_cells(const arma::umat& idx_NA, const arma::mat& values,
                             const unsigned char* continuous, const double rho,
                             const cell_matrices& cells)
{
    const arma::uword* rows = idx_NA.colptr(0);
    const arma::uword* cols = idx_NA.colptr(1);
    const arma::uword m = candidate_count<M>(values.n_rows);
    const double* table = values.memptr();
    const arma::uword count = idx_NA.n_rows;
    arma::uword changes = 0;
    for (arma::uword r = 0; r < count; ++r) {
        const arma::uword j = cols[r];
        const arma::uword c = cells.at(rows[r], j);
        const double t = cells.Theta[c] / rho - cells.Z[c];
        if (is_continuous(continuous, j)) {
            // Real values move a little every iteration; they settle with Z,
            // which the stopping rule watches, so they are not counted.
            cells.L[c] = -t;
            continue;
        }
        const double* candidates = table + j * m;
        const arma::uword nearest =
            M > 0 ? nearest_candidate<(M > 0 ? M : 1), arma::uword>(candidates, t)
                  : nearest_candidate(candidates, m, t);
        changes += write_cell(cells.L, c, candidates[nearest]);
    }
    return changes;
}

void unobserved_pass(const arma::umat& idx_NA, const arma::mat& values,
                     const unsigned char* continuous, const double rho, const arma::mat& Z,
                     const arma::mat& Theta, arma::mat& L, arma::uword* changed)
{
    const cell_matrices cells(L, Z, Theta, L);
    const arma::uword changes = with_candidate_count(values.n_rows, [&](auto m) {
        return unobserved_cells<decltype(m)::value>(idx_NA, values, continuous, rho, cells);
    });
    if (changed) *changed += changes;
}

// The losses of every candidate of an observed cell, computed from the
// residuals v - x(i,j).
template <class Loss>
struct computed_losses {
    const Loss& loss;
    const double* operator()(arma::uword /* r */, const arma::uword j, const double data,
                             const double* candidates, const arma::uword m, double* out) const
    {
        for (arma::uword k = 0; k < m; ++k) out[k] = loss(candidates[k] - data, j);
        return out;
    }
};

// The same losses looked up: when every observed value is a candidate of its
// column, the loss of candidate k in a cell holding candidate l is
// loss(v_k - v_l), the same number for every such cell of the column, so it
// is computed once per column rather than once per cell and iteration.
struct tabulated_losses {
    const double* table;       // block (j, l) of m values, one per candidate k
    const arma::uword* offset; // per observed cell, the start of its block
    const double* operator()(const arma::uword r, arma::uword, double, const double*, arma::uword,
                             double*) const
    {
        return table + offset[r];
    }
};

// Fills the lookup of tabulated_losses; false when some observed value is
// not a candidate of its column, or when the table (m^2 losses per column)
// would outgrow the list of observed cells, and the losses must be computed.
// The cells of continuous columns need no lookup.
template <class Loss>
bool tabulate_losses(const arma::mat& x, const arma::umat& idx_observed, const arma::mat& values,
                     const unsigned char* continuous, const Loss& loss, std::vector<double>& table,
                     std::vector<arma::uword>& offset)
{
    const arma::uword m = values.n_rows, p = values.n_cols;
    const double entries = static_cast<double>(p) * m * m;
    if (entries > std::max(static_cast<double>(idx_observed.n_rows), 65536.0)) return false;
    const arma::uword* rows = idx_observed.colptr(0);
    const arma::uword* cols = idx_observed.colptr(1);
    offset.resize(idx_observed.n_rows);
    for (arma::uword r = 0; r < idx_observed.n_rows; ++r) {
        if (is_continuous(continuous, cols[r])) {
            offset[r] = 0;
            continue;
        }
        const double data = x.at(rows[r], cols[r]);
        const double* candidates = values.colptr(cols[r]);
        arma::uword l = 0;
        while (l < m && !(candidates[l] == data)) ++l;
        if (l == m) return false;
        offset[r] = (cols[r] * m + l) * m;
    }
    table.resize(p * m * m);
    for (arma::uword j = 0; j < p; ++j) {
        const double* candidates = values.colptr(j);
        for (arma::uword l = 0; l < m; ++l) {
            for (arma::uword k = 0; k < m; ++k) {
                table[(j * m + l) * m + k] = loss(candidates[k] - candidates[l], j);
            }
        }
    }
    return true;
}

// Observed cells minimise loss(v - x(i,j)) + rho / 2 * (v - Z(i,j) + Theta(i,j) / rho)^2
// over the candidates v of their column; adds the sum of the chosen losses
// to loss_sum and returns the number of cells that changed. A continuous
// column's observed cells keep their data values.
template <arma::uword M, class CellLosses>
arma::uword observed_cells_pass(const arma::umat& idx_observed, const arma::mat& values,
                                const unsigned char* continuous, const double rho,
                                const CellLosses& cell_losses, const cell_matrices& cells,
                                double* scratch, double& loss_sum)
{
    const arma::uword* rows = idx_observed.colptr(0);
    const arma::uword* cols = idx_observed.colptr(1);
    const arma::uword m = candidate_count<M>(values.n_rows);
    const double* table = values.memptr();
    const arma::uword count = idx_observed.n_rows;
    // With m known the criteria stay in registers; otherwise in the scratch.
    double fixed_criteria[M > 0 ? M : 1];
    double* criteria = M > 0 ? fixed_criteria : scratch;
    double* computed = scratch + m;
    arma::uword changes = 0;
    double sum = 0.0;
    for (arma::uword r = 0; r < count; ++r) {
        const arma::uword j = cols[r];
        const arma::uword c = cells.at(rows[r], j);
        if (is_continuous(continuous, j)) {
            changes += write_cell(cells.L, c, cells.x[c]);
            continue;
        }
        const double t = cells.Theta[c] / rho - cells.Z[c];
        const double* candidates = table + j * m;
        const double* losses = cell_losses(r, j, cells.x[c], candidates, m, computed);
        // Every candidate's criterion first, then the scan: the candidates'
        // evaluations are independent, so they overlap in the processor.
#pragma GCC unroll 16
        for (arma::uword k = 0; k < m; ++k) {
            const double s = candidates[k] + t;
            criteria[k] = ((s * s) * rho) * 0.5 + losses[k];
        }
        const arma::uword best = M > 0 ? first_least<(M > 0 ? M : 1), arma::uword>(criteria)
                                       : first_least(criteria, m);
        changes += write_cell(cells.L, c, candidates[best]);
        sum += losses[best];
    }
    loss_sum = sum;
    return changes;
}

// The observed pass: returns the sum of the chosen losses and adds the
// number of changed cells to *changed when it is given.
template <class CellLosses>
double observed_pass(const arma::mat& x, const arma::umat& idx_observed, const arma::mat& values,
                     const unsigned char* continuous, const double rho,
                     const CellLosses& cell_losses, const arma::mat& Z, const arma::mat& Theta,
                     arma::mat& L, std::vector<double>& scratch, arma::uword* changed)
{
    const cell_matrices cells(x, Z, Theta, L);
    scratch.resize(2 * values.n_rows);
    double* s = scratch.data();
    double loss_sum = 0.0;
    const arma::uword changes = with_candidate_count(values.n_rows, [&](auto m) {
        return observed_cells_pass<decltype(m)::value>(idx_observed, values, continuous, rho,
                                                       cell_losses, cells, s, loss_sum);
    });
    if (changed) *changed += changes;
    return loss_sum;
}

// Frobenius norm of A - B without forming it.
double distance(const arma::mat& A, const arma::mat& B)
{
    const double* a = A.memptr();
    const double* b = B.memptr();
    double squares = 0.0;
    for (arma::uword i = 0; i < A.n_elem; ++i) {
        const double d = a[i] - b[i];
        squares += d * d;
    }
    return std::sqrt(squares);
}

// The low-rank step's input for the next iteration, formed by the dual step:
// where to write it, with which rho, and what the step needs to know of it.
struct next_input {
    double* values;
    double rho;
    double squares = 0.0;
    bool finite = true;
};

// Dual step fused with the objective's terms, in one pass over the cells:
// D = L - Z, Theta += D * rho, and returns <Theta, D> (with the updated Theta)
// and ||D||_F through the references. D itself is never stored.
// With update_theta false, Theta stays as it is and the sums use it.
// When `next` is given, the same pass forms the next iteration's input of
// the low-rank step, L + Theta / next->rho with the updated Theta, with the
// arithmetic of the step's own pass, and reads L and Theta once for both.
template <bool FormNext>
void dual_pass(const arma::mat& L, const arma::mat& Z, const double rho, arma::mat& Theta,
               double& theta_dot_d, double& norm_d, const bool update_theta, next_input* next)
{
    const double* l = L.memptr();
    const double* z = Z.memptr();
    double* theta = Theta.memptr();
    double* a = FormNext ? next->values : nullptr;
    const double next_rho = FormNext ? next->rho : 1.0;
    const arma::uword len = L.n_elem;
    double dot = 0.0, squares = 0.0, nonfinite = 0.0, input_squares = 0.0;
    bool any_difference = false;
    for (arma::uword i = 0; i < len; ++i) {
        const double d = l[i] - z[i];
        const double t = update_theta ? d * rho + theta[i] : theta[i];
        theta[i] = t;
        dot += t * d;
        squares += d * d;
        any_difference = any_difference || d != 0.0;
        if (FormNext) {
            const double v = t / next_rho + l[i];
            a[i] = v;
            nonfinite += v - v;
            input_squares += v * v;
        }
    }
    if (FormNext) {
        next->squares = input_squares;
        next->finite = nonfinite == 0.0;
    }
    theta_dot_d = dot;
    norm_d = std::sqrt(squares);
    // A sum of squares that overflowed, or underflowed to zero although some
    // difference is not zero: the scaled norm.
    if (!std::isfinite(norm_d) || (norm_d == 0.0 && any_difference)) {
        norm_d = arma::norm(L - Z, "fro");
    }
}

void dual_step(const arma::mat& L, const arma::mat& Z, const double rho, arma::mat& Theta,
               double& theta_dot_d, double& norm_d, const bool update_theta, next_input* next)
{
    if (next) {
        dual_pass<true>(L, Z, rho, Theta, theta_dot_d, norm_d, update_theta, next);
    } else {
        dual_pass<false>(L, Z, rho, Theta, theta_dot_d, norm_d, update_theta, next);
    }
}

} // namespace

// One ADMM run. Per iteration, with rho the current penalty parameter:
//   Z     = sum_{r<k} (s_r - penalty/rho) u_r v_r'  from the SVD of L + Theta/rho
//   L     = discrete minimiser over the candidates, cell by cell
//   Theta = Theta + rho (L - Z),  rho = delta * rho
//   objective = loss + penalty * kept_sum + <Theta, D> + rho/2 * ||D||_F
// with D = L - Z and the grown rho in the last term.
template <class Loss>
void run_with_loss(const Loss& loss, const run_inputs& in, double rho, const run_state& out)
{
    const run_options& options = in.options;
    if (!options.continuous.empty() && options.continuous.size() != in.x.n_cols) {
        throw std::invalid_argument("continuous must be empty or hold one flag per column");
    }
    arma::mat& L = out.L;
    arma::mat& Z = out.Z;
    arma::mat& Theta = out.Theta;
    double& objective = out.objective;
    bool& converged = out.converged;
    int& nb_iter = out.nb_iter;
    objective = R_PosInf;
    converged = false;
    nb_iter = 0;
    if (nb_iter >= in.max_iter) return;

    check_run_inputs(in.x, in.idx_NA, in.idx_observed, in.values, L, Z, Theta,
                     options.bounds_as_element_access);

    // Workspaces of the run, reused by every iteration (and by the next run
    // when the caller keeps them).
    run_workspace own_workspace;
    run_workspace& workspace = out.workspace ? *out.workspace : own_workspace;
    if (!workspace.low_rank) {
        workspace.low_rank =
            std::make_unique<low_rank_step>(in.x.n_rows, in.x.n_cols, in.rank_max, options.method);
    }
    low_rank_step& low_rank = *workspace.low_rank;
    std::vector<double> candidate_scratch;
    // The stability test compares Z with the previous iteration's; the
    // low-rank step overwrites Z, so the old one is kept aside.
    const bool stable_rule = options.stop == stopping_rule::stable;
    arma::mat& Z_previous = workspace.Z_previous;
    arma::uword changed = 0;
    arma::uword* count_changes = stable_rule ? &changed : nullptr;
    arma::uword kept = 0;
    const unsigned char* continuous =
        options.continuous.empty() ? nullptr : options.continuous.data();
    if (!workspace.losses_looked_at) {
        workspace.tabulated = options.tabulate_losses &&
                              tabulate_losses(in.x, in.idx_observed, in.values, continuous, loss,
                                              workspace.loss_table, workspace.loss_offset);
        workspace.losses_looked_at = true;
    }
    const bool tabulated = workspace.tabulated;
    const std::vector<double>& loss_table = workspace.loss_table;
    const std::vector<arma::uword>& loss_offset = workspace.loss_offset;

    // Where the low-rank step keeps its input apart from Z, the dual step
    // forms the next iteration's input in its own pass over the cells.
    double* const input_buffer = low_rank.input_buffer();
    bool input_formed = false;
    low_rank_input formed;

    while (nb_iter < in.max_iter) {
        if (options.check_interrupt) Rcpp::checkUserInterrupt();
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            throw run_cancelled();
        }
        check_same_shape("addition", L.n_rows, L.n_cols, Theta.n_rows, Theta.n_cols);

        // Low-rank step: Z from the shrunken, selected singular values of
        // L + Theta / rho.
        double kept_sum = 0.0;
        // The low-rank step never reads Z's incoming contents, so the two
        // buffers trade places instead of copying Z.
        if (stable_rule) {
            Z_previous.swap(Z);
            if (Z.n_rows != Z_previous.n_rows || Z.n_cols != Z_previous.n_cols) {
                Z.set_size(Z_previous.n_rows, Z_previous.n_cols);
            }
        }
        kept = low_rank.update(L, Theta, rho, in.penalty / rho, in.svd_tol, Z, kept_sum,
                               input_formed ? &formed : nullptr);

        // Discrete step: the observed pass runs last, so a cell listed in
        // both lists keeps the observed-cell value.
        changed = 0;
        unobserved_pass(in.idx_NA, in.values, continuous, rho, Z, Theta, L, count_changes);
        const double loss_sum =
            tabulated ? observed_pass(in.x, in.idx_observed, in.values, continuous, rho,
                                      tabulated_losses{loss_table.data(), loss_offset.data()}, Z,
                                      Theta, L, candidate_scratch, count_changes)
                      : observed_pass(in.x, in.idx_observed, in.values, continuous, rho,
                                      computed_losses<Loss>{loss}, Z, Theta, L, candidate_scratch,
                                      count_changes);

        // Dual step with this iteration's rho, then rho grows.
        check_same_shape("subtraction", L.n_rows, L.n_cols, Z.n_rows, Z.n_cols);
        // At the ceiling of rho the dual stays put: the iteration becomes
        // block-coordinate descent on a fixed augmented Lagrangian, which
        // cannot cycle, so runs whose L can never equal Z (a binding rank
        // cap) settle too.
        double theta_dot_d = 0.0, norm_d = 0.0;
        const double next_rho = std::min(rho * in.delta, options.rho_max);
        next_input next{input_buffer, next_rho};
        dual_step(L, Z, rho, Theta, theta_dot_d, norm_d, rho < options.rho_max,
                  input_buffer ? &next : nullptr);
        formed = low_rank_input{next.squares, next.finite};
        input_formed = input_buffer != nullptr;
        rho = next_rho;
        ++nb_iter;

        const double previous = objective;
        objective = ((loss_sum + kept_sum * in.penalty) + theta_dot_d) + (norm_d * rho) * 0.5;

        // An infinite or NaN relative change never counts as converged.
        if (nb_iter >= 2) {
            if (stable_rule) {
                // L fixed and Z settled. A Z still held at zero by a
                // shrinkage that rho has not yet brought down is no answer:
                // as rho grows some direction always passes, unless rho has
                // reached its ceiling.
                converged = changed == 0 && std::isfinite(objective) &&
                            (kept > 0 || rho >= options.rho_max) &&
                            distance(Z, Z_previous) <= in.conv_tol * arma::norm(Z, "fro");
            } else {
                const double change = (objective - previous) / previous;
                converged = std::isfinite(change) && std::abs(change) < in.conv_tol;
            }
            if (converged) break;
        }
    }

    if (out.report) {
        run_report& report = *out.report;
        report.rho = rho;
        const arma::vec& s = low_rank.shrunken_values();
        const arma::mat& Vt = low_rank.right_vectors();
        report.d = kept > 0 ? arma::vec(s.head(kept)) : arma::vec();
        report.Vt = kept > 0 ? arma::mat(Vt.rows(0, kept - 1)) : arma::mat(0, in.x.n_cols);
    }
}

// The losses of the solver runs, which hand theirs in directly.
template void run_with_loss(const absolute_loss&, const run_inputs&, double, const run_state&);
template void run_with_loss(const truncated_loss&, const run_inputs&, double, const run_state&);
template void run_with_loss(const pseudo_huber_loss&, const run_inputs&, double, const run_state&);

void vorn_run(const named_loss& loss, const run_inputs& in, const double rho, const run_state& out)
{
    const arma::vec& c = loss.constants;
    check_loss_const(c, in.x.n_cols);
    const bool shared = c.n_elem == 1;
    switch (loss.kind) {
    case loss_kind::absolute:
        run_with_loss(absolute_loss(), in, rho, out);
        break;
    case loss_kind::truncated:
        if (shared) {
            run_with_loss(truncated_loss{c[0]}, in, rho, out);
        } else {
            run_with_loss(truncated_columns_loss{c}, in, rho, out);
        }
        break;
    case loss_kind::pseudo_huber:
        if (shared) {
            run_with_loss(pseudo_huber_loss(c[0]), in, rho, out);
        } else {
            run_with_loss(pseudo_huber_columns_loss{c}, in, rho, out);
        }
        break;
    }
}
