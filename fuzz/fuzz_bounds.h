// What the fuzz targets that bound a reader's work share: the heap in use
// and its peak, kept by the sanitizer's allocation hooks; the abort that
// reports a broken bound; and writing and sizing the files of an input.
#ifndef QUILLON_FUZZ_FUZZ_BOUNDS_H
#define QUILLON_FUZZ_FUZZ_BOUNDS_H

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace fuzz_bounds {

inline std::atomic<std::int64_t> heap{0}, peak{0};

inline void on_malloc(const volatile void*, std::size_t n)
{
    const std::int64_t now = heap += static_cast<std::int64_t>(n);
    std::int64_t p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
}

inline void on_free(const volatile void* p)
{
    if (p != nullptr)
        heap -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<void*>(p)));
}

// Installs the hooks; for LLVMFuzzerInitialize.
inline void watch_heap()
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}

// Peak heap above the level at the start, of f().
template <class F> std::int64_t peak_of(F f)
{
    const std::int64_t base = heap.load();
    peak = base;
    f();
    return peak.load() - base;
}

[[noreturn]] inline void fail(const char* what, long long got, long long bound)
{
    std::fprintf(stderr, "resource bound broken: %s %lld > %lld\n", what, got, bound);
    std::abort();
}

inline void put(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The size of a regular file, 0 for anything else.
inline std::int64_t file_size(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

} // namespace fuzz_bounds

#endif
