// Passes over chunks of work that idle threads help with. Tasks run side
// by side, a thread each (see side_by_side.h); a thread left without a task
// of its own helps the tasks still running with the passes they open. A
// pass is a number of chunks that may run in any order and on any thread,
// each touching only its own part of the task's data, so that a task gives
// the same results however its chunks were shared out.
#ifndef QUVERA_SHARED_PASSES_H
#define QUVERA_SHARED_PASSES_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

class help_desk {
public:
    explicit help_desk(const long tasks) : tasks_left_(tasks) {}

    // Runs chunk(c, thread) for c = 0, ..., chunks - 1, on this thread
    // (numbered `thread`) and on any helper (numbered its own), and returns
    // once every chunk has ended. The first exception a chunk threw is
    // thrown here, after the others have ended.
    template <class Chunk>
    void run(const int chunks, const int thread, Chunk chunk)
    {
        pass p;
        p.chunks = chunks;
        p.body = [&chunk](const int c, const int t) { chunk(c, t); };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(&p);
        }
        wake_.notify_all();
        p.work(thread);
        {
            // No helper joins once the pass is off the list; those in it
            // finish their chunks.
            std::unique_lock<std::mutex> lock(mutex_);
            open_.erase(std::find(open_.begin(), open_.end(), &p));
            left_.wait(lock, [&p] { return p.helpers == 0; });
        }
        if (p.failure) std::rethrow_exception(p.failure);
    }

    // A task has ended, whether it succeeded or not.
    void task_ended()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --tasks_left_;
        }
        wake_.notify_all();
    }

    // Helps with the passes of the tasks still running until none is left.
    void help(const int thread)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            pass* found = nullptr;
            wake_.wait(lock, [&] {
                found = with_chunks_left();
                return found != nullptr || tasks_left_ == 0;
            });
            if (found == nullptr) return;
            ++found->helpers;
            lock.unlock();
            found->work(thread);
            lock.lock();
            --found->helpers;
            left_.notify_all();
        }
    }

private:
    struct pass {
        std::atomic<int> next{0};
        int chunks = 0;
        int helpers = 0; // under the desk's mutex
        std::function<void(int, int)> body;
        std::mutex failure_mutex;
        std::exception_ptr failure;

        void work(const int thread)
        {
            for (int c = next++; c < chunks; c = next++) {
                try {
                    body(c, thread);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(failure_mutex);
                    if (!failure) failure = std::current_exception();
                }
            }
        }
    };

    pass* with_chunks_left() const
    {
        for (pass* p : open_) {
            if (p->next.load() < p->chunks) return p;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable wake_, left_;
    std::vector<pass*> open_;
    long tasks_left_;
};

#endif
