// Hands the heap's free pages back to the system. R frees the large
// temporaries of reading the data before the jobs are forked, but the C
// library keeps much of the freed heap mapped: a forked worker that then
// allocates into it copies those pages, so the same freed memory counts in
// the caller and again in every worker.
#include <R.h>
#include <Rinternals.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Returns TRUE when memory was handed back, FALSE otherwise (or where the
// C library offers no way to do it).
extern "C" SEXP _Quvera_release_memory(void)
{
#if defined(__GLIBC__)
    return Rf_ScalarLogical(malloc_trim(0) == 1);
#else
    return Rf_ScalarLogical(FALSE);
#endif
}
