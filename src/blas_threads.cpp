// Thread count of an OpenBLAS that R happens to use. Forked cross-validation
// jobs each run their own fit; an OpenBLAS that also splits every product
// over all cores makes the jobs' threads fight for them, and its busy-waiting
// threads can make small products slower than on one thread.
#include <R.h>
#include <Rinternals.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

// Sets the thread count of OpenBLAS when R's BLAS is OpenBLAS and returns
// the count it had; NA for any other BLAS, which is left as it is.
extern "C" SEXP _Quvera_blas_threads(SEXP n)
{
#ifndef _WIN32
    typedef void (*set_threads)(int);
    typedef int (*get_threads)(void);
    void* set = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    void* get = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    if (set != nullptr && get != nullptr) {
        const int before = reinterpret_cast<get_threads>(get)();
        const int threads = Rf_asInteger(n);
        if (threads != NA_INTEGER && threads >= 1) {
            reinterpret_cast<set_threads>(set)(threads);
        }
        return Rf_ScalarInteger(before);
    }
#endif
    return Rf_ScalarInteger(NA_INTEGER);
}
