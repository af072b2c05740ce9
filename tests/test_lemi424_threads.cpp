// The import's reading threads when they cannot all be started: every
// allocation of sharing out the work fails once, as running out of memory.
// The work is done by the threads that run (each index once), or the failure
// reaches the caller as an exception; never std::terminate, as when a pool
// holding a running thread was unwound.
#include "lemi424/lemi424_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "allocation_fault.h"

TEST(Threads, ThoseThatCannotBeStartedLeaveTheWorkToTheOthers)
{
    long k = 1;
    int done_whole = 0, thrown = 0;
    for (;; ++k) {
        std::vector<std::atomic<int>> hits(16);
        fault_as_bad_alloc = true;
        fault_countdown = k;
        bool threw = false;
        try {
            lemi424::for_each_index(hits.size(), 4, 64, [&](std::size_t i, std::vector<char>&) {
                // Long enough for the first thread to be running while the
                // next ones are started.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++hits[i];
            });
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool faulted = fault_countdown == 0;
        fault_countdown = 0;
        if (!faulted) break; // no allocation left to fail
        if (threw) {
            ++thrown;
            continue;
        }
        ++done_whole;
        for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i], 1) << "index " << i;
    }
    // Both ways were met: a thread left out, and a failure handed on.
    EXPECT_GT(done_whole, 0);
    EXPECT_GT(thrown, 0);
    EXPECT_GT(k, 4);
}
