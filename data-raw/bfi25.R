# Builds data/bfi25.rda: the 25 personality items of the 'bfi' data set that
# ships with the psych package (Debian r-cran-psych, GPL (>= 2)).
# psych is needed only to run this script once; the Quvera package never
# loads it. Run from the package root: Rscript data-raw/bfi25.R
data("bfi", package = "psych", envir = environment())
bfi25 <- bfi[, 1:25]
stopifnot(identical(dim(bfi25), c(2800L, 25L)),
          all(vapply(bfi25, is.integer, logical(1))),
          all(unlist(bfi25) %in% c(1:6, NA)))
save(bfi25, file = "data/bfi25.rda", compress = "xz")
