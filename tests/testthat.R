library(testthat)
library(Quvera)

# R CMD check --as-cran lets a package run at most two processes at once
# (_R_CHECK_LIMIT_CORES_); vorn_control()'s default cores follow mc.cores.
limit_cores <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
if (nzchar(limit_cores) && limit_cores != "false") options(mc.cores = 2L)

test_check("Quvera")
