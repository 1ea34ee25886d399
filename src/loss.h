// The losses of the observed cells: the two robust loss functions, the small
// function objects that the iteration takes as its template argument, and
// the losses by name.
#ifndef QUVERA_LOSS_H
#define QUVERA_LOSS_H

#include <RcppArmadillo.h>
#include <cmath>
#include <string>

// Losses of a residual d = candidate - data value with the constant c. They
// are defined here, where they are declared, so that the candidate loops
// inline them.

// c when c < |d|, else |d|: a NaN residual gives NaN, a NaN constant |d|.
inline double truncated(const double& d, const double& c)
{
    const double a = std::abs(d);
    return (c < a) ? c : a;
}

// pseudo_huber(d, c) with c2 = c * c given, so that a loop forms it once.
inline double pseudo_huber_given_square(const double d, const double c, const double c2)
{
    const double r = d / c;
    const double u = r * r + 1.0;
    const double w = std::sqrt(u) - 1.0;
    return w * c2;
}

// c^2 (sqrt((d / c)^2 + 1) - 1), evaluated in that order.
inline double pseudo_huber(const double& d, const double& c)
{
    return pseudo_huber_given_square(d, c, c * c);
}

// The iteration's losses: loss(d, j) is the loss of the residual d in data
// column j. The robust ones come with one constant shared by every column,
// or with one constant per column for data scaled column by column.
struct absolute_loss {
    double operator()(const double d, arma::uword) const { return std::abs(d); }
};

struct truncated_loss {
    double c;
    double operator()(const double d, arma::uword) const { return truncated(d, c); }
};

struct pseudo_huber_loss {
    double c;
    double c2;
    explicit pseudo_huber_loss(const double c_) : c(c_), c2(c_ * c_) {}
    double operator()(const double d, arma::uword) const
    {
        return pseudo_huber_given_square(d, c, c2);
    }
};

struct truncated_columns_loss {
    const arma::vec& c;
    double operator()(const double d, const arma::uword j) const { return truncated(d, c[j]); }
};

struct pseudo_huber_columns_loss {
    const arma::vec& c;
    double operator()(const double d, const arma::uword j) const { return pseudo_huber(d, c[j]); }
};

enum class loss_kind { absolute, truncated, pseudo_huber };

// The loss called `name`: "absolute", "truncated" or "pseudo_huber", compared
// as whole strings, case included. Any other name fails with "loss function
// not implemented".
loss_kind loss_by_name(const std::string& name);

// Fails unless loss_const holds one constant for every column or one per
// column of a p-column data matrix.
void check_loss_const(const arma::vec& loss_const, arma::uword p);

// A loss chosen by name at run time, with its constants: one shared by every
// column or one per column (the absolute loss reads none).
struct named_loss {
    loss_kind kind = loss_kind::absolute;
    arma::vec constants = arma::vec(1, arma::fill::zeros);
};

#endif
