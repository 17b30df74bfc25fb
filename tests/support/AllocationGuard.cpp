/*
 * Counts heap allocations per thread by replacing malloc, calloc, realloc, the aligned allocators
 * and every global new and delete, each forwarding to glibc's __libc_ entry points. A test calls
 * arm on its thread, runs the code under test, then reads disarm, count or bytes. Only requests
 * are counted: frees are never noted. Built with SORVANE_NO_ALLOCATION_GUARD, nothing is replaced,
 * available reports false and the counters stay at zero after arm.
 */
#include "tests/support/AllocationGuard.h"

#include <cstdlib>
#include <new>

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // Thread-local, so only allocations made on the arming thread are counted; other threads'
    // allocations never show up.
    thread_local bool armed = false;
    thread_local std::size_t allocations = 0;
    thread_local std::size_t allocatedBytes = 0;

    // Every replaced allocator calls this before allocating, so a failed request is still counted.
    inline void note (std::size_t size) noexcept
    {
        if (armed)
        {
            ++allocations;
            allocatedBytes += size;
        }
    }
}

namespace allocguard
{
    // Resets both counters before arming, so each armed span counts from zero.
    void arm() noexcept { allocations = 0; allocatedBytes = 0; armed = true; }
    std::size_t disarm() noexcept { armed = false; return allocations; }
    std::size_t count() noexcept { return allocations; }
    std::size_t bytes() noexcept { return allocatedBytes; }
#if SORVANE_NO_ALLOCATION_GUARD
    bool available() noexcept { return false; }
#else
    bool available() noexcept { return true; }
#endif
}

#if ! SORVANE_NO_ALLOCATION_GUARD

extern "C"
{
    void* malloc (std::size_t size) { note (size); return __libc_malloc (size); }
    // Counts the product of its arguments as the bytes asked for.
    void* calloc (std::size_t n, std::size_t size) { note (n * size); return __libc_calloc (n, size); }
    // Counted as one allocation of the new size, whether it grows, shrinks or starts from a null
    // pointer.
    void* realloc (void* p, std::size_t size) { note (size); return __libc_realloc (p, size); }
    void free (void* p) { __libc_free (p); }

    // Reports failure through its return value rather than errno, as posix_memalign does, and
    // leaves out untouched on failure.
    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        note (size);
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    // Both take the alignment first, which is the order __libc_memalign expects.
    void* aligned_alloc (std::size_t alignment, std::size_t size) { note (size); return __libc_memalign (alignment, size); }
    void* memalign (std::size_t alignment, std::size_t size) { note (size); return __libc_memalign (alignment, size); }
}

namespace
{
    void* allocateOrThrow (std::size_t size)
    {
        note (size);
        // A zero-byte new still asks for one byte, so it returns a distinct non-null pointer as
        // the language requires.
        if (void* p = __libc_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        note (size);
        if (void* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
// The nothrow forms return null on failure instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { note (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { note (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every form frees with __libc_free, since all memory here comes from __libc_malloc or
// __libc_memalign.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
#endif
