// Independent tasks shared out over threads: fits of several folds run side
// by side, each task touching no R object.
#ifndef QUVERA_SIDE_BY_SIDE_H
#define QUVERA_SIDE_BY_SIDE_H

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(on_r_thread) on this thread (true) and on up to threads - 1
// helper threads (false), no more than there are `tasks`, and returns once
// all have returned. Each call of work takes tasks until none is left.
template <class Work>
void run_side_by_side(const int threads, const long tasks, Work work)
{
    std::vector<std::thread> helpers;
    const long wanted = std::min<long>(threads, tasks) - 1;
    for (long t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(work, false);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones started do the rest
        }
    }
    work(true);
    for (std::thread& helper : helpers) helper.join();
}

#endif
