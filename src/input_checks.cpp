// Input checks of a run: no input may make a cell pass read or write outside
// a matrix.
#include "input_checks.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Three rows and two columns become "3x2", the form in which the messages below report dimensions.
std::string shape(const arma::uword rows, const arma::uword cols)
{
    std::ostringstream out;
    out << rows << "x" << cols;
    return out.str();
}

// Guards the read of the second column in check_pairs_in_range, so it has to run before it. The
// message gives both the matrix's own shape and the data's.
void check_two_columns(const char* name, const arma::umat& idx,
                       const arma::uword n, const arma::uword p)
{
    if (idx.n_cols < 2) {
        throw std::invalid_argument(std::string(name) + " is a " +
                                    shape(idx.n_rows, idx.n_cols) +
                                    " matrix; expected two columns (0-based row, column) for a " +
                                    shape(n, p) + " data matrix");
    }
}

// Indices are 0-based and unsigned, so one upper bound per column is enough: with n = 5, row 4
// passes and row 5 throws. A list with no rows passes, as the loop never runs.
void check_pairs_in_range(const arma::umat& idx, const arma::uword n, const arma::uword p)
{
    const arma::uword* rows = idx.colptr(0);
    const arma::uword* cols = idx.colptr(1);
    for (arma::uword r = 0; r < idx.n_rows; ++r) {
        if (rows[r] >= n || cols[r] >= p) {
            // The wording is that of Armadillo's own bounds check.
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
    }
}

} // namespace

// Rows and columns are compared separately, so 2x6 against 3x4 fails although both hold 12
// elements.
void check_same_shape(const char* operation,
                      const arma::uword a_rows, const arma::uword a_cols,
                      const arma::uword b_rows, const arma::uword b_cols)
{
    if (a_rows != b_rows || a_cols != b_cols) {
        throw std::logic_error(std::string(operation) +
                               ": incompatible matrix dimensions: " +
                               shape(a_rows, a_cols) + " and " + shape(b_rows, b_cols));
    }
}

// The shape checks come first, in the order the iteration itself makes them.
void check_run_inputs(const arma::mat& x, const arma::umat& idx_NA,
                      const arma::umat& idx_observed, const arma::mat& values,
                      const arma::mat& L, const arma::mat& Z, const arma::mat& Theta)
{
    const arma::uword n = x.n_rows, p = x.n_cols;
    // L is the common term of these three checks: once it matches Theta, the data and Z, all four
    // are n x p.
    check_same_shape("addition", L.n_rows, L.n_cols, Theta.n_rows, Theta.n_cols);
    check_same_shape("subtraction", L.n_rows, L.n_cols, n, p);
    check_same_shape("subtraction", L.n_rows, L.n_cols, Z.n_rows, Z.n_cols);
    check_two_columns("idx_NA", idx_NA, n, p);
    check_two_columns("idx_observed", idx_observed, n, p);
    // Columns beyond the p-th are accepted; fewer than p, or no row at all, are not.
    if (values.n_rows < 1 || values.n_cols < p) {
        throw std::invalid_argument("values is a " + shape(values.n_rows, values.n_cols) +
                                    " matrix; expected at least one row and one column per column of the " +
                                    shape(n, p) + " data matrix");
    }
    // Runs last because it scans each list in full and relies on the column checks above.
    check_pairs_in_range(idx_NA, n, p);
    check_pairs_in_range(idx_observed, n, p);
}
