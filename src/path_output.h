// What a path session hands back to R after each run: in place of the
// completed matrix, either the completion as rows of the candidate table
// (a kept path) or the scores of a fold's hidden cells (a cross-validation
// fold), each on the whole data, rows without an answer included.
#ifndef QUVERA_PATH_OUTPUT_H
#define QUVERA_PATH_OUTPUT_H

#include <RcppArmadillo.h>

#include <vector>

struct path_output {
    // Off: runs return L itself, on the session's rows.
    bool configured = false;
    // Rows of the whole data; `session_row` maps each of them to its row
    // of the session's L, or -1 for a row without an answer, whose cells
    // take `empty_row` (one value per column).
    arma::uword n_full = 0;
    std::vector<long long> session_row;
    std::vector<double> empty_row;
    // Whether runs return the completion as candidate rows.
    bool index = false;
    // The hidden cells of a fold (0-based positions in the whole data),
    // their data values, and the scale and centre that bring L back to
    // the data's scale.
    std::vector<double> hidden;
    std::vector<double> truth, scale, center;
};

// The value of the whole data's cell (row r, column j) in the session's L.
inline double full_value(const path_output& out, const arma::mat& L, arma::uword r, arma::uword j)
{
    const long long s = out.session_row[r];
    return s < 0 ? out.empty_row[j] : L.at(static_cast<arma::uword>(s), j);
}

// The completion as 1-based rows of `table` (raw when it has at most 255
// rows, else integer; 0 or NA for a value that is no candidate), 1 in
// continuous columns.
SEXP completion_index(const path_output& out, const arma::mat& L, const arma::mat& table,
                      const std::vector<unsigned char>& continuous);

// The continuous columns of the completion, on the whole data's rows.
Rcpp::NumericMatrix continuous_columns(const path_output& out, const arma::mat& L,
                                       const std::vector<unsigned char>& continuous);

// The mean absolute error of the hidden cells and the share completed
// exactly (within 1e-9 relative), computed as R's mean() computes them.
Rcpp::NumericVector hidden_scores(const path_output& out, const arma::mat& L);

#endif
