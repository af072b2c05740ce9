// Inside the import: starting the reading threads, and sharing indexed work
// out among them. Threads the system will not give (or that there is no
// memory for) are done without; the work is shared out by those that run.
#ifndef QUILLON_LEMI424_LEMI424_THREADS_H
#define QUILLON_LEMI424_LEMI424_THREADS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "datafile/bvx_place.h"

namespace lemi424 {

// Starts up to n threads running fn; as many as the system gives (fewer only
// take longer). They never take the process's signals: those go to the
// program's own threads. Only the room for the pool is asked for before any
// thread runs: running out of memory there throws; later, it only ends the
// starting.
template <class F> void start_threads(std::vector<std::thread>& pool, std::size_t n, const F& fn)
{
    pool.reserve(pool.size() + n);
    const bvx_signals_held held;
    for (std::size_t t = 0; t < n; ++t) {
        try {
            pool.emplace_back(fn);
        } catch (...) {
            return;
        }
    }
}

// Runs fn(i, buffer) for i in [0, n) on `threads` threads (the calling one
// among them), each i once, each thread with a buffer of buffer_size bytes
// of its own. An exception (running out of memory) stops the others and is
// thrown again here once they have ended.
template <class F> void for_each_index(std::size_t n, int threads, std::size_t buffer_size, F&& fn)
{
    if (n == 0) return;
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            std::vector<char> buf(buffer_size);
            for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i, buf);
        } catch (...) {
            next = n;
            std::lock_guard<std::mutex> lock(m);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    start_threads(
        pool, std::min<std::size_t>(n, static_cast<std::size_t>(std::max(threads, 1))) - 1, work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace lemi424

#endif
