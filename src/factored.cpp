// The factored path solver: the pseudo-Huber loss on the observed cells plus
// the nuclear norm of the low-rank estimate Z, minimised over Z = U D V'
// held in its factors, never as an n x p matrix. Each iteration is an
// alternating ridge regression of the factors (the ALS form of soft
// thresholding) on the data majorised at the current fit: the loss's
// curvature is at most 1, so replacing the observed cells' residuals by
// their slopes gives a quadratic bound that the step lowers, and every pass
// over the data costs O(observed cells x rank).
#include "nearest_candidate.h"
#include "observed_cells.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

// The columns' standardisation and loss constants on the model's scale.
struct column_model {
    arma::vec center;
    arma::vec scale;
    arma::vec loss_const;

    double x(const observed_cells& cells, const arma::uword t, const arma::uword j) const
    {
        return (cells.value[t] - center[j]) / scale[j];
    }
};

// Slope and value of the pseudo-Huber loss c^2 (sqrt(1 + (r / c)^2) - 1).
inline double slope(const double r, const double c)
{
    const double u = r / c;
    return r / std::sqrt(1.0 + u * u);
}

inline double loss(const double r, const double c)
{
    const double u = r / c;
    return c * c * (std::sqrt(1.0 + u * u) - 1.0);
}

// The factors of Z = U diag(d) V', stored transposed so that the factor row
// of a cell's row and column are contiguous: ut is k x n, vt is k x p.
struct factors {
    arma::mat ut;
    arma::vec d;
    arma::mat vt;
};

// The transpose of m; an empty matrix keeps clear of Armadillo's transpose,
// which reads the first element of its input.
arma::mat transposed(const arma::mat& m)
{
    if (m.is_empty()) return arma::mat(m.n_cols, m.n_rows);
    return m.t();
}

// diag(d) m, the rows of m scaled by d; empty alike, as for transposed().
arma::mat scaled_rows(const arma::mat& m, const arma::vec& d)
{
    if (m.is_empty()) return arma::mat(m.n_rows, m.n_cols);
    return m.each_col() % d;
}

// Pseudo-random numbers in (-0.5, 0.5) from a counter (splitmix64), so that
// new directions do not depend on R's generator, the plan or the cores.
double counter_uniform(std::uint64_t k)
{
    k += 0x9E3779B97F4A7C15ULL;
    k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ULL;
    k = (k ^ (k >> 27)) * 0x94D049BB133111EBULL;
    k ^= k >> 31;
    return static_cast<double>(k >> 11) / 9007199254740992.0 - 0.5;
}

// `extra` new orthonormal rows for the k x m matrix `t`, orthogonal to its
// rows, drawn from a counter that starts at `seed`.
arma::mat new_directions(const arma::mat& t, const arma::uword extra, const std::uint64_t seed)
{
    arma::mat r(t.n_cols, extra);
    for (arma::uword k = 0; k < r.n_elem; ++k) r(k) = counter_uniform(seed + k);
    if (t.n_rows > 0) r -= t.t() * (t * r);
    arma::mat q;
    arma::mat unused;
    if (!arma::qr_econ(q, unused, r)) throw std::runtime_error("new directions: QR failed");
    return q.t();
}

// Residual slopes of the cells in use at the fit `f` (zero for cells left
// out); returns the loss of those cells.
double residual_slopes(const observed_cells& cells, const column_model& m, const factors& f,
                       arma::vec& s)
{
    double total = 0.0;
    const arma::uword k = f.d.n_elem;
    const arma::mat w = scaled_rows(f.vt, f.d);
    for (arma::uword i = 0; i < cells.n; ++i) {
        const double* u = k > 0 ? f.ut.colptr(i) : nullptr;
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            if (!cells.used(t)) {
                s[t] = 0.0;
                continue;
            }
            const arma::uword j = cells.col[t];
            const double* wj = k > 0 ? w.colptr(j) : nullptr;
            double z = 0.0;
            for (arma::uword l = 0; l < k; ++l) z += u[l] * wj[l];
            const double r = m.x(cells, t, j) - z;
            s[t] = slope(r, m.loss_const[j]);
            total += loss(r, m.loss_const[j]);
        }
    }
    return total;
}

// U' (S + Z), k x p, from the slopes s of the observed cells.
arma::mat left_product(const observed_cells& cells, const factors& f, const arma::vec& s)
{
    arma::mat b = scaled_rows(f.vt, f.d);
    const arma::uword k = f.d.n_elem;
    for (arma::uword i = 0; i < cells.n; ++i) {
        const double* u = f.ut.colptr(i);
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            if (s[t] == 0.0) continue;
            double* out = b.colptr(cells.col[t]);
            for (arma::uword l = 0; l < k; ++l) out[l] += s[t] * u[l];
        }
    }
    return b;
}

// ((S + Z) V)', k x n.
arma::mat right_product(const observed_cells& cells, const factors& f, const arma::vec& s)
{
    arma::mat a = scaled_rows(f.ut, f.d);
    const arma::uword k = f.d.n_elem;
    for (arma::uword i = 0; i < cells.n; ++i) {
        double* out = a.colptr(i);
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            if (s[t] == 0.0) continue;
            const double* v = f.vt.colptr(cells.col[t]);
            for (arma::uword l = 0; l < k; ++l) out[l] += s[t] * v[l];
        }
    }
    return a;
}

void svd_or_fail(arma::mat& u, arma::vec& d, arma::mat& v, const arma::mat& x)
{
    if (!x.is_finite() || !arma::svd_econ(u, d, v, x, "both", "std")) {
        throw std::runtime_error("the factored fit became numerically unstable (a factor is "
                                 "not finite); rescale the data");
    }
}

// The ridge step of one side: `product` (k x m) is the current factor
// side's projection of the majorised data, shrunk by d / (d + lambda); its
// SVD gives the new factors `side`, the singular values d, and the rotation
// of the `other` side's factors.
void ridge_step(arma::mat product, const double lambda, arma::mat& side, arma::mat& other,
                arma::vec& d)
{
    arma::mat u;
    arma::mat w;
    arma::vec sigma;
    product.each_col() %= d / (d + lambda);
    svd_or_fail(u, sigma, w, product.t());
    side = u.t();
    d = sigma;
    other = w.t() * other;
}

// One alternating pass: the column factors given the row factors, then the
// row factors given the column factors, each a ridge regression whose
// solution is read off a k-column SVD.
void als_pass(const observed_cells& cells, const column_model& m, factors& f, const double lambda,
              arma::vec& s)
{
    residual_slopes(cells, m, f, s);
    ridge_step(left_product(cells, f, s), lambda, f.vt, f.ut, f.d);
    residual_slopes(cells, m, f, s);
    ridge_step(right_product(cells, f, s), lambda, f.ut, f.vt, f.d);
}

// Squared relative Frobenius distance between the estimates of two fits,
// from their factors alone. An estimate far smaller than the data (the zero
// fit at the largest penalty) is measured against `floor` instead, the
// squared norm below which a change no longer matters.
double relative_change(const factors& before, const factors& after, const double floor)
{
    const double denom = std::max(arma::accu(arma::square(before.d)), floor);
    const arma::mat utu = arma::diagmat(after.d) * (after.ut * before.ut.t());
    const arma::mat vtv = arma::diagmat(before.d) * (before.vt * after.vt.t());
    const double num = denom + arma::accu(arma::square(after.d)) - 2.0 * arma::trace(utu * vtv);
    return std::max(num, 0.0) / std::max(denom, 1e-300);
}

// The fit at the solution: the last SVD of (S + Z) V, its singular values
// soft-thresholded by lambda; directions that the threshold removes go.
void final_threshold(const observed_cells& cells, const column_model& m, factors& f,
                     const double lambda, arma::vec& s)
{
    residual_slopes(cells, m, f, s);
    const arma::mat a = right_product(cells, f, s);
    arma::mat u;
    arma::mat w;
    arma::vec sigma;
    svd_or_fail(u, sigma, w, a.t());
    const arma::uvec keep = arma::find(sigma > lambda);
    f.ut = transposed(u.cols(keep));
    f.d = sigma.elem(keep) - lambda;
    f.vt = (w.t() * f.vt).eval().rows(keep);
}

// Singular values refitted to the observed cells with the directions held
// fixed (the fit without the penalty's shrinkage): a few majorised Newton
// steps from d on the pseudo-Huber loss.
arma::vec unshrunk_values(const observed_cells& cells, const column_model& m, const factors& f)
{
    const arma::uword r = f.d.n_elem;
    if (r == 0) return f.d;
    // The Gram matrix of the cells' products u_i * v_j, upper triangle,
    // accumulated by hand: a BLAS call per cell would cost more than the
    // arithmetic.
    arma::mat gram(r, r, arma::fill::zeros);
    arma::vec uv(r);
    for (arma::uword i = 0; i < cells.n; ++i) {
        const double* u = f.ut.colptr(i);
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            if (!cells.used(t)) continue;
            const double* v = f.vt.colptr(cells.col[t]);
            for (arma::uword a = 0; a < r; ++a) uv[a] = u[a] * v[a];
            for (arma::uword b = 0; b < r; ++b) {
                double* column = gram.colptr(b);
                for (arma::uword a = 0; a <= b; ++a) column[a] += uv[a] * uv[b];
            }
        }
    }
    gram.diag() += 1e-10 * std::max(arma::trace(gram), 1.0);
    arma::vec d = f.d;
    arma::vec step(r);
    for (int round = 0; round < 5; ++round) {
        step.zeros();
        for (arma::uword i = 0; i < cells.n; ++i) {
            const double* u = f.ut.colptr(i);
            for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
                if (!cells.used(t)) continue;
                const arma::uword j = cells.col[t];
                const double* v = f.vt.colptr(j);
                double z = 0.0;
                for (arma::uword a = 0; a < r; ++a) z += u[a] * v[a] * d[a];
                const double g = slope(m.x(cells, t, j) - z, m.loss_const[j]);
                for (arma::uword a = 0; a < r; ++a) step[a] += g * u[a] * v[a];
            }
        }
        arma::vec delta;
        if (!arma::solve(delta, arma::symmatu(gram), step, arma::solve_opts::likely_sympd)) {
            return f.d;
        }
        d += delta;
        if (arma::norm(delta) <= 1e-6 * std::max(arma::norm(d), 1e-12)) break;
    }
    return d.is_finite() ? d : f.d;
}

column_model read_model(SEXP center, SEXP scale, SEXP loss_const, const arma::uword p)
{
    column_model m{Rcpp::as<arma::vec>(center), Rcpp::as<arma::vec>(scale),
                   Rcpp::as<arma::vec>(loss_const)};
    if (m.loss_const.n_elem == 1) m.loss_const = arma::vec(p, arma::fill::value(m.loss_const[0]));
    if (m.center.n_elem != p || m.scale.n_elem != p || m.loss_const.n_elem != p) {
        throw std::invalid_argument("center, scale and loss_const need one value per column");
    }
    return m;
}

factors read_factors(SEXP u, SEXP d, SEXP v, const observed_cells& cells)
{
    factors f{transposed(Rcpp::as<arma::mat>(u)), Rcpp::as<arma::vec>(d),
              transposed(Rcpp::as<arma::mat>(v))};
    if (f.ut.n_cols != cells.n || f.vt.n_cols != cells.p || f.ut.n_rows != f.d.n_elem ||
        f.vt.n_rows != f.d.n_elem) {
        throw std::invalid_argument("the factors do not match the data's dimensions");
    }
    return f;
}

// Data of up to this many columns get the penalty scale from their p x p
// Gram matrix.
constexpr arma::uword gram_max_columns = 2000;

} // namespace

// One penalty value of the path. cells, fold, skip: the observed cells and
// the fold left out (see observed_cells.h); center, scale, loss_const: per
// column; u (n x k), d, v (p x k): the warm start (k may be 0); lambda: the
// absolute penalty; tol: the run stops when the estimate moved by less than
// this, relative to its norm; max_iter (0: score the warm start as it is);
// rank_cap; pad: directions added to the warm start's.
// Returns list(u, d, v, d_unshrunk, nb_iter, converged, objective).
extern "C" SEXP _Quvera_factored_run(SEXP cells_sexp, SEXP fold, SEXP skip, SEXP center, SEXP scale,
                                     SEXP loss_const, SEXP u, SEXP d, SEXP v, SEXP lambda_sexp,
                                     SEXP tol_sexp, SEXP max_iter_sexp, SEXP rank_cap_sexp,
                                     SEXP pad_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, fold, skip);
    const column_model m = read_model(center, scale, loss_const, cells.p);
    factors f = read_factors(u, d, v, cells);
    const double lambda = Rcpp::as<double>(lambda_sexp);
    const double tol = Rcpp::as<double>(tol_sexp);
    const int max_iter = Rcpp::as<int>(max_iter_sexp);
    const arma::uword rank_cap =
        std::min<arma::uword>(Rcpp::as<int>(rank_cap_sexp), std::min(cells.n, cells.p));
    const arma::uword pad = Rcpp::as<int>(pad_sexp);
    arma::vec s(cells.count);
    // A millionth of the observed cells' sum of squares.
    double floor = 0.0;
    for (arma::uword t = 0; t < cells.count; ++t) {
        if (cells.used(t)) floor += m.x(cells, t, cells.col[t]) * m.x(cells, t, cells.col[t]);
    }
    floor *= 1e-6;
    int iterations = 0;
    bool converged = false;
    const std::uint64_t seed = 0;
    // max_iter 0 scores the given factors as they are: the zero fit of a
    // penalty at or above the penalty scale needs no iteration.
    if (max_iter > 0) {
        // Room for the rank to grow by `pad` beyond the warm start's: new
        // directions start at the penalty's size, where the ridge step
        // halves them unless the data hold them. Capping the growth keeps
        // the small penalties, whose convex solutions fill every direction
        // with noise, at the cost of the ranks the path has reached.
        const arma::uword extra = std::min(pad, rank_cap - std::min(rank_cap, f.d.n_elem));
        if (extra > 0) {
            const double start = lambda > 0 ? lambda : 1.0;
            f.ut = arma::join_cols(f.ut, new_directions(f.ut, extra, seed));
            f.vt = arma::join_cols(f.vt, new_directions(f.vt, extra, seed + cells.n * extra));
            f.d = arma::join_cols(f.d, arma::vec(extra, arma::fill::value(start)));
        }
        while (iterations < max_iter) {
            Rcpp::checkUserInterrupt();
            const factors before = f;
            als_pass(cells, m, f, lambda, s);
            ++iterations;
            if (relative_change(before, f, floor) < tol * tol) {
                converged = true;
                break;
            }
        }
        final_threshold(cells, m, f, lambda, s);
    }
    if (max_iter == 0) converged = true;
    const double objective = residual_slopes(cells, m, f, s) + lambda * arma::accu(f.d);
    const arma::vec unshrunk = unshrunk_values(cells, m, f);
    return Rcpp::List::create(
        Rcpp::Named("u") = Rcpp::wrap(transposed(f.ut)),
        Rcpp::Named("d") = Rcpp::NumericVector(f.d.begin(), f.d.end()),
        Rcpp::Named("v") = Rcpp::wrap(transposed(f.vt)),
        Rcpp::Named("d_unshrunk") = Rcpp::NumericVector(unshrunk.begin(), unshrunk.end()),
        Rcpp::Named("nb_iter") = iterations, Rcpp::Named("converged") = converged,
        Rcpp::Named("objective") = objective);
    END_RCPP
}

// The penalty scale: the largest singular value of the loss's slope G at a
// zero fit over the cells in use, the square root of the largest eigenvalue
// of G'G. G'G is formed row by row, p x p, for up to gram_max_columns
// columns; wider data take power iterations on it instead.
extern "C" SEXP _Quvera_factored_dmax(SEXP cells_sexp, SEXP fold, SEXP skip, SEXP center,
                                      SEXP scale, SEXP loss_const)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, fold, skip);
    const column_model m = read_model(center, scale, loss_const, cells.p);
    arma::vec g(cells.count, arma::fill::zeros);
    for (arma::uword t = 0; t < cells.count; ++t) {
        if (!cells.used(t)) continue;
        const arma::uword j = cells.col[t];
        g[t] = slope(-m.x(cells, t, j), m.loss_const[j]);
    }
    double value = 0.0;
    if (cells.p <= gram_max_columns) {
        arma::mat gram(cells.p, cells.p, arma::fill::zeros);
        for (arma::uword i = 0; i < cells.n; ++i) {
            for (int a = cells.row_start[i]; a < cells.row_start[i + 1]; ++a) {
                double* column = gram.colptr(cells.col[a]);
                for (int b = cells.row_start[i]; b <= a; ++b) column[cells.col[b]] += g[a] * g[b];
            }
        }
        arma::vec eigenvalues;
        if (!gram.is_finite() || !arma::eig_sym(eigenvalues, arma::symmatu(gram))) {
            throw std::runtime_error("the penalty scale could not be computed (values not finite)");
        }
        value = std::sqrt(std::max(eigenvalues.max(), 0.0));
    } else {
        arma::vec v(cells.p, arma::fill::ones);
        v /= arma::norm(v);
        double previous = 0.0;
        for (int iter = 0; iter < 1000; ++iter) {
            arma::vec w(cells.p, arma::fill::zeros);
            for (arma::uword i = 0; i < cells.n; ++i) {
                double y = 0.0;
                for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
                    y += g[t] * v[cells.col[t]];
                }
                for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
                    w[cells.col[t]] += g[t] * y;
                }
            }
            const double norm = arma::norm(w);
            if (!(norm > 0)) break;
            value = std::sqrt(norm);
            v = w / norm;
            if (std::abs(value - previous) <= 1e-9 * value) break;
            previous = value;
        }
    }
    return Rcpp::wrap(value > 0 && std::isfinite(value) ? value : 1.0);
    END_RCPP
}

namespace {

// A completed cell: an item's candidate of `table` (data's scale) nearest
// the estimate `value` (data's scale), or a continuous column's estimate.
inline double completed_value(const arma::mat& table, const Rcpp::LogicalVector& continuous,
                              const arma::uword j, const double value)
{
    return continuous[j] ? value
                         : table(nearest_candidate(table.colptr(j), table.n_rows, -value), j);
}

// The candidate table and the continuous columns of a fit, checked against
// its p columns.
arma::mat read_table(SEXP table_sexp, const Rcpp::LogicalVector& continuous, const arma::uword p)
{
    arma::mat table = Rcpp::as<arma::mat>(table_sexp);
    if (table.n_cols != p || static_cast<arma::uword>(continuous.size()) != p) {
        throw std::invalid_argument("the fit does not match the data's dimensions");
    }
    return table;
}

} // namespace

// Scores of the cells of fold `which` completed at the fit U diag(d) V':
// items at the candidate of `table` (data's scale) nearest the estimate,
// continuous columns at the estimate. Returns c(mae, exact): their mean
// absolute error against the observed values and the share completed to
// the observed value. Scored here, so that a fold holds no vector of its
// hidden cells' completions.
extern "C" SEXP _Quvera_factored_scores(SEXP cells_sexp, SEXP fold, SEXP which, SEXP center,
                                        SEXP scale, SEXP u, SEXP d, SEXP v, SEXP table_sexp,
                                        SEXP continuous_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, fold, which);
    const column_model m = read_model(center, scale, Rcpp::wrap(1.0), cells.p);
    const factors f = read_factors(u, d, v, cells);
    const Rcpp::LogicalVector continuous(continuous_sexp);
    const arma::mat table = read_table(table_sexp, continuous, cells.p);
    const arma::mat w = scaled_rows(f.vt, f.d);
    long double error = 0.0;
    double exact = 0.0;
    double count = 0.0;
    for (arma::uword i = 0; i < cells.n; ++i) {
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            if (cells.used(t)) continue;
            const arma::uword j = cells.col[t];
            const double fit = f.d.is_empty() ? 0.0 : arma::dot(f.ut.col(i), w.col(j));
            const double completed =
                completed_value(table, continuous, j, fit * m.scale[j] + m.center[j]);
            const double gap = std::abs(completed - cells.value[t]);
            error += gap;
            exact += gap <= 1e-9 * std::max(std::abs(cells.value[t]), 1.0);
            count += 1.0;
        }
    }
    return Rcpp::NumericVector::create(count > 0 ? static_cast<double>(error / count) : NA_REAL,
                                       count > 0 ? exact / count : NA_REAL);
    END_RCPP
}

// The completed matrix: the observed cells as they are, the others at the
// candidate nearest the estimate (continuous columns at the estimate).
extern "C" SEXP _Quvera_factored_fill(SEXP cells_sexp, SEXP center, SEXP scale, SEXP u, SEXP d,
                                      SEXP v, SEXP table_sexp, SEXP continuous_sexp)
{
    BEGIN_RCPP
    const observed_cells cells = read_observed_cells(cells_sexp, R_NilValue, R_NilValue);
    const column_model m = read_model(center, scale, Rcpp::wrap(1.0), cells.p);
    const factors f = read_factors(u, d, v, cells);
    const Rcpp::LogicalVector continuous(continuous_sexp);
    const arma::mat table = read_table(table_sexp, continuous, cells.p);
    const arma::uword n = cells.n;
    const arma::uword p = cells.p;
    Rcpp::NumericMatrix out(n, p);
    const arma::mat ud = transposed(scaled_rows(f.ut, f.d));
    arma::vec z(n);
    for (arma::uword j = 0; j < p; ++j) {
        if (f.d.is_empty()) {
            z.zeros();
        } else {
            z = ud * f.vt.col(j);
        }
        double* col = &out[j * n];
        for (arma::uword i = 0; i < n; ++i) {
            col[i] = completed_value(table, continuous, j, z[i] * m.scale[j] + m.center[j]);
        }
    }
    for (arma::uword i = 0; i < n; ++i) {
        for (int t = cells.row_start[i]; t < cells.row_start[i + 1]; ++t) {
            out[cells.col[t] * n + i] = cells.value[t];
        }
    }
    return out;
    END_RCPP
}

// One column of the completion, as in _Quvera_factored_fill, at the given
// rows only (1-based): complete() fills the data column by column from the
// factors without an n x p matrix of the whole fit. u (n x k) and v (p x k)
// are read in place.
extern "C" SEXP _Quvera_factored_column(SEXP center, SEXP scale, SEXP u, SEXP d, SEXP v,
                                        SEXP table_sexp, SEXP continuous_sexp, SEXP column,
                                        SEXP rows_sexp)
{
    BEGIN_RCPP
    const Rcpp::NumericMatrix u_in(u);
    const Rcpp::NumericMatrix v_in(v);
    const Rcpp::NumericVector d_in(d);
    const arma::uword n = u_in.nrow();
    const arma::uword p = v_in.nrow();
    const arma::uword k = d_in.size();
    if (static_cast<arma::uword>(u_in.ncol()) != k || static_cast<arma::uword>(v_in.ncol()) != k) {
        throw std::invalid_argument("the factors do not match the data's dimensions");
    }
    const column_model m = read_model(center, scale, Rcpp::wrap(1.0), p);
    const Rcpp::LogicalVector continuous(continuous_sexp);
    const arma::mat table = read_table(table_sexp, continuous, p);
    const int j1 = Rcpp::as<int>(column);
    if (j1 < 1 || static_cast<arma::uword>(j1) > p) throw std::invalid_argument("no such column");
    const arma::uword j = j1 - 1;
    const Rcpp::IntegerVector rows(rows_sexp);
    arma::vec w(k);
    for (arma::uword l = 0; l < k; ++l) w[l] = d_in[l] * v_in(j, l);
    Rcpp::NumericVector out(rows.size());
    for (R_xlen_t r = 0; r < rows.size(); ++r) {
        if (rows[r] == NA_INTEGER || rows[r] < 1 || static_cast<arma::uword>(rows[r]) > n) {
            throw std::invalid_argument("a row is out of range");
        }
        const arma::uword i = rows[r] - 1;
        double z = 0.0;
        for (arma::uword l = 0; l < k; ++l) z += u_in(i, l) * w[l];
        out[r] = completed_value(table, continuous, j, z * m.scale[j] + m.center[j]);
    }
    return out;
    END_RCPP
}
