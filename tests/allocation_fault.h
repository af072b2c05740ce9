// Makes an allocation fail on purpose: the program that includes this header
// (in one source file only) replaces operator new so that the n-th
// allocation from when fault_countdown is set throws, a std::logic_error (an
// exception nothing expects) or, with fault_as_bad_alloc, what running out
// of memory throws. A test steps n over every allocation of a run to see
// each step of it fail once.
#ifndef QUILLON_TESTS_ALLOCATION_FAULT_H
#define QUILLON_TESTS_ALLOCATION_FAULT_H

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "child_process.h"

// 0: no fault. The text of the logic_error must never reach a user.
inline std::atomic<long> fault_countdown{0};
inline std::atomic<bool> fault_as_bad_alloc{false};
inline const char* const fault_text = "basic_string::substr: a text meant for no user";

// Not inlined: the compiler would see free() of what operator new returned.
[[gnu::noinline]] void* operator new(std::size_t n)
{
    if (fault_countdown.load(std::memory_order_relaxed) > 0 && fault_countdown.fetch_sub(1) == 1) {
        if (fault_as_bad_alloc) throw std::bad_alloc();
        throw std::logic_error(fault_text);
    }
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}

// The form that returns null instead of throwing (std::stable_sort's
// buffer) must come from the same heap as the delete below.
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return std::malloc(n != 0 ? n : 1);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

#endif
