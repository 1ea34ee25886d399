// The one ADMM run behind every entry point, its options and what it reports.
#ifndef QUVERA_RUN_H
#define QUVERA_RUN_H

#include <RcppArmadillo.h>
#include <memory>
#include <string>
#include <vector>

#include "low_rank.h"

enum class loss_kind { absolute, truncated, pseudo_huber };

// The loss called `name`: "absolute", "truncated" or "pseudo_huber", compared
// as whole strings, case included. Any other name fails with "loss function
// not implemented".
loss_kind loss_by_name(const std::string& name);

// Fails unless loss_const holds one constant for every column or one per
// column of a p-column data matrix.
void check_loss_const(const arma::vec& loss_const, arma::uword p);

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
    loss_kind loss = loss_kind::absolute;
    // One constant shared by the columns, or one per column (the absolute
    // loss reads none).
    arma::vec loss_const = arma::vec(1, arma::fill::zeros);
    // Look the observed cells' losses up in a table per column, built once
    // per run, when every observed value is one of its column's candidates.
    bool tabulate_losses = false;
    svd_method method = svd_method::automatic;
    stopping_rule stop = stopping_rule::objective;
    // rho grows by delta after each iteration up to this ceiling, so that it
    // can never overflow; at the ceiling Theta stays put.
    double rho_max = R_PosInf;
    // Let the user interrupt between iterations.
    bool check_interrupt = false;
    // Per column, whether it is continuous: its cells take real values, with
    // no candidate search. An observed cell keeps its data value and adds no
    // loss; a missing one takes Z - Theta / rho, the unconstrained minimiser.
    // Empty when every column is discrete.
    std::vector<unsigned char> continuous;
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
// One workspace serves runs on one data matrix with one rank cap and one set
// of options. Only decompositions without memory of the previous iteration
// (the A'A and exact ones) may share it: the truncated one would start from
// the previous run's vectors.
struct run_workspace {
    std::unique_ptr<low_rank_step> low_rank;
    arma::mat Z_previous;
    bool losses_looked_at = false;
    bool tabulated = false;
    std::vector<double> loss_table;
    std::vector<arma::uword> loss_offset;
};

// One ADMM run for one penalty from the starting L and Theta (Z's incoming
// contents are never read), n and p being the shape of x. L, Z and Theta
// hold the last iterate on return; objective, converged and nb_iter are set
// to Inf, false and 0 first and updated after every iteration. report, when
// given, is filled at the end of a run that iterated; workspace, when given,
// provides the run's buffers and keeps them for the next run.
void vorn_run(const arma::mat& x, const arma::umat& idx_NA, const arma::umat& idx_observed,
              const arma::mat& values, double penalty, unsigned rank_max, double svd_tol,
              double delta, double rho, double conv_tol, int max_iter, const run_options& options,
              arma::mat& L, arma::mat& Z, arma::mat& Theta, double& objective, bool& converged,
              int& nb_iter, run_report* report, run_workspace* workspace = nullptr);

#endif
