# Accessors of a fit's stored path. Code outside the fitting functions reads
# the fitted matrices only through these, so that the storage can stay compact.

# The completed matrix L of path position i: a double matrix of the modelled
# columns on the candidates' scale, without dimnames.
fitted_L <- function(object, i) {
  index <- object$index[[i]]
  table <- object$values
  rows <- as.integer(index)
  L <- table[rows + (rep(seq_len(ncol(table)), each = nrow(index)) - 1L) * nrow(table)]
  dim(L) <- dim(index)
  L
}
