library(testthat)
library(Quvera)

test_check("Quvera")
