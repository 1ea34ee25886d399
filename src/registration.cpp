// Registration of the .Call routines with R; symbol lookup by name is off,
// so R finds only the routines listed here.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

extern "C" {
SEXP _Quvera_vorn_cpp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                      SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_vorn_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                      SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_vorn_run(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                      SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_path_start(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                        SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_path_run(SEXP, SEXP);
SEXP _Quvera_path_output(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_path_run_together(SEXP, SEXP, SEXP);
SEXP _Quvera_path_end(SEXP);
SEXP _Quvera_blas_threads(SEXP);
SEXP _Quvera_release_memory(void);
SEXP _Quvera_donor_pools(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_factor_em(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_factor_scores(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_factor_posterior(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_latent_sweeps(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                           SEXP);
SEXP _Quvera_latent_sweeps_together(SEXP, SEXP);
SEXP _Quvera_latent_sweeps_begin(SEXP, SEXP);
SEXP _Quvera_latent_sweeps_end(SEXP, SEXP);
SEXP _Quvera_latent_predictive(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_latent_checks(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                           SEXP);
SEXP _Quvera_latent_counts(SEXP, SEXP, SEXP);
SEXP _Quvera_latent_intervals(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_latent_gram(SEXP, SEXP, SEXP);
SEXP _Quvera_pattern_groups(SEXP);
SEXP _Quvera_observed_cells(SEXP);
SEXP _Quvera_cell_moments(SEXP, SEXP, SEXP);
SEXP _Quvera_cell_column_order(SEXP);
SEXP _Quvera_column_summary(SEXP, SEXP);
SEXP _Quvera_start_values(SEXP, SEXP, SEXP);
SEXP _Quvera_factored_run(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                          SEXP, SEXP);
SEXP _Quvera_factored_dmax(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_factored_scores(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_factored_fill(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quvera_factored_column(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
}

static const R_CallMethodDef CallEntries[] = {
    {"_Quvera_vorn_cpp", (DL_FUNC)&_Quvera_vorn_cpp, 17},
    {"_Quvera_vorn_fit", (DL_FUNC)&_Quvera_vorn_fit, 17},
    {"_Quvera_vorn_run", (DL_FUNC)&_Quvera_vorn_run, 17},
    {"_Quvera_path_start", (DL_FUNC)&_Quvera_path_start, 16},
    {"_Quvera_path_run", (DL_FUNC)&_Quvera_path_run, 2},
    {"_Quvera_path_output", (DL_FUNC)&_Quvera_path_output, 8},
    {"_Quvera_path_run_together", (DL_FUNC)&_Quvera_path_run_together, 3},
    {"_Quvera_path_end", (DL_FUNC)&_Quvera_path_end, 1},
    {"_Quvera_blas_threads", (DL_FUNC)&_Quvera_blas_threads, 1},
    {"_Quvera_release_memory", (DL_FUNC)&_Quvera_release_memory, 0},
    {"_Quvera_donor_pools", (DL_FUNC)&_Quvera_donor_pools, 8},
    {"_Quvera_factor_em", (DL_FUNC)&_Quvera_factor_em, 7},
    {"_Quvera_factor_scores", (DL_FUNC)&_Quvera_factor_scores, 6},
    {"_Quvera_factor_posterior", (DL_FUNC)&_Quvera_factor_posterior, 6},
    {"_Quvera_latent_sweeps", (DL_FUNC)&_Quvera_latent_sweeps, 13},
    {"_Quvera_latent_sweeps_together", (DL_FUNC)&_Quvera_latent_sweeps_together, 2},
    {"_Quvera_latent_sweeps_begin", (DL_FUNC)&_Quvera_latent_sweeps_begin, 2},
    {"_Quvera_latent_sweeps_end", (DL_FUNC)&_Quvera_latent_sweeps_end, 2},
    {"_Quvera_latent_predictive", (DL_FUNC)&_Quvera_latent_predictive, 7},
    {"_Quvera_latent_checks", (DL_FUNC)&_Quvera_latent_checks, 13},
    {"_Quvera_latent_counts", (DL_FUNC)&_Quvera_latent_counts, 3},
    {"_Quvera_latent_intervals", (DL_FUNC)&_Quvera_latent_intervals, 6},
    {"_Quvera_latent_gram", (DL_FUNC)&_Quvera_latent_gram, 3},
    {"_Quvera_pattern_groups", (DL_FUNC)&_Quvera_pattern_groups, 1},
    {"_Quvera_observed_cells", (DL_FUNC)&_Quvera_observed_cells, 1},
    {"_Quvera_cell_moments", (DL_FUNC)&_Quvera_cell_moments, 3},
    {"_Quvera_cell_column_order", (DL_FUNC)&_Quvera_cell_column_order, 1},
    {"_Quvera_column_summary", (DL_FUNC)&_Quvera_column_summary, 2},
    {"_Quvera_start_values", (DL_FUNC)&_Quvera_start_values, 3},
    {"_Quvera_factored_run", (DL_FUNC)&_Quvera_factored_run, 14},
    {"_Quvera_factored_dmax", (DL_FUNC)&_Quvera_factored_dmax, 6},
    {"_Quvera_factored_scores", (DL_FUNC)&_Quvera_factored_scores, 10},
    {"_Quvera_factored_fill", (DL_FUNC)&_Quvera_factored_fill, 8},
    {"_Quvera_factored_column", (DL_FUNC)&_Quvera_factored_column, 9},
    {NULL, NULL, 0}};

// R runs this when it loads the library, finding it by the name R_init_ plus the library's name,
// so the spelling and the C linkage must stay.
extern "C" void R_init_Quvera(DllInfo* dll)
{
    // The NULLs stand for the .C, .Fortran and .External tables, in that order around the .Call
    // one.
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    // Registered routines can still be called by a character string, since R_forceSymbols is not
    // set.
    R_useDynamicSymbols(dll, FALSE);
}
