// The one ADMM run behind every entry point, its options and what it reports.
#ifndef QUVERA_RUN_H
#define QUVERA_RUN_H

#include <RcppArmadillo.h>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "loss.h"
#include "low_rank.h"

enum class stopping_rule {
    // The relative change of the objective is below conv_tol.
    objective,
    // No cell of L changed in the iteration, Z has kept singular values (or
    // rho is at its ceiling) and moved by at most conv_tol relative to its
    // Frobenius norm.
    stable
};

// How a run goes. The defaults are the plain iteration: no ceiling on rho,
// the objective's stopping rule, no interrupts, losses computed cell by cell.
struct run_options {
    // Look the observed cells' losses up in a table per column, built once
    // per run, when every observed value is one of its column's candidates.
    bool tabulate_losses = false;
    svd_method method = svd_method::automatic;
    stopping_rule stop = stopping_rule::objective;
    // rho grows by delta after each iteration up to this ceiling, so that it
    // can never overflow; at the ceiling Theta stays put.
    double rho_max = R_PosInf;
    // Let the user interrupt between iterations. Only a run on R's own
    // thread may ask R.
    bool check_interrupt = false;
    // Runs on other threads stop between iterations, with run_cancelled,
    // once this flag is set (when a run beside them failed or was
    // interrupted).
    const std::atomic<bool>* cancel = nullptr;
    // Per column, whether it is continuous: its cells take real values, with
    // no candidate search. An observed cell keeps its data value and adds no
    // loss; a missing one takes Z - Theta / rho, the unconstrained minimiser.
    // Empty when every column is discrete.
    std::vector<unsigned char> continuous;
    // Report an observed pair outside the matrices as an element access out
    // of bounds does, "Mat::operator(): index out of bounds": the text that
    // callers of vorn_truncated match. Otherwise the message names the pair.
    bool bounds_as_element_access = false;
};

// Thrown by a run whose cancel flag was set.
struct run_cancelled : std::runtime_error {
    run_cancelled() : std::runtime_error("the run was cancelled") {}
};

// What R reads of a run besides L, Z, Theta and the three results: rho
// after the last iteration and the singular values of Z with their right
// singular vectors (as the rows of Vt, length(d) x p).
struct run_report {
    double rho = 0.0;
    arma::vec d;
    arma::mat Vt;
};

// Buffers of a run that the runs of one path can share, so that each is
// allocated once rather than once per penalty value: the low-rank step's,
// the previous Z of the stability rule, and the observed cells' loss lookup.
// One workspace serves runs on one data matrix with one rank cap, one loss
// and one set of options. Only decompositions without memory of the previous
// iteration (the A'A and exact ones) may share it: the truncated one would
// start from the previous run's vectors.
struct run_workspace {
    std::unique_ptr<low_rank_step> low_rank;
    arma::mat Z_previous;
    bool losses_looked_at = false;
    bool tabulated = false;
    std::vector<double> loss_table;
    std::vector<arma::uword> loss_offset;
};

// What stays fixed during a run: the data matrix x (n x p), the 0-based
// (row, column) pairs of the unobserved and observed cells, the candidate
// table (one column per data column), the penalty (lambda times d_max) and
// the settings.
struct run_inputs {
    const arma::mat& x;
    const arma::umat& idx_NA;
    const arma::umat& idx_observed;
    const arma::mat& values;
    double penalty;
    unsigned rank_max;
    double svd_tol;
    double delta;
    double conv_tol;
    int max_iter;
    const run_options& options;
};

// What a run writes: L, Z and Theta hold the last iterate on return;
// objective, converged and nb_iter are set to Inf, false and 0 first and
// updated after every iteration. report, when given, is filled at the end of
// a run that iterated; workspace, when given, provides the run's buffers and
// keeps them for the next run.
struct run_state {
    arma::mat& L;
    arma::mat& Z;
    arma::mat& Theta;
    double& objective;
    bool& converged;
    int& nb_iter;
    run_report* report = nullptr;
    run_workspace* workspace = nullptr;
};

// One ADMM run for one penalty from the starting L and Theta and the starting
// rho (Z's incoming contents are never read), with the loss handed in as a
// function object of loss.h. Instantiated in run.cpp for the losses with one
// shared constant, those of the solver runs.
template <class Loss>
void run_with_loss(const Loss& loss, const run_inputs& in, double rho, const run_state& out);

// The same run with a loss chosen by name at run time: the one place where
// such a loss becomes the run's function object.
void vorn_run(const named_loss& loss, const run_inputs& in, double rho, const run_state& out);

#endif
