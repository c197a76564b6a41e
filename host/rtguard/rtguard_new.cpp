// operator new and delete for the guard (see rtguard.c): counted like malloc and free, served
// by glibc's own allocator.
#include "host/rtguard/rtguard_internal.h"

#include <cstddef>
#include <new>

extern "C" {
// Used in place of malloc and free, whose interposed versions would count each new or delete a
// second time.
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// The name and caller come from the operator, because a return address taken here would point into
// the operator and not at the code that used new. The request is counted before it is tried, so
// one that fails counts too.
void* allocateOrThrow(std::size_t size, const char* name, const void* caller)
{
    tessa_rtguard_count(TESSA_RTGUARD_ALLOCATION, name, caller);
    // new must return a non-null pointer even for zero bytes, while malloc(0) may return null.
    // Asking for one byte leaves null with a single meaning, out of memory.
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment, const char* name,
                             const void* caller)
{
    tessa_rtguard_count(TESSA_RTGUARD_ALLOCATION, name, caller);
    void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Deleting null is allowed and does nothing, so it returns before the count, as free does for
// null.
void release(void* p, const char* name, const void* caller)
{
    if (p == nullptr) return;
    tessa_rtguard_count(TESSA_RTGUARD_FREE, name, caller);
    __libc_free(p);
}

} // namespace

// A macro for the same reason as TESSA_COUNT: it must expand in the operator itself.
#define TESSA_CALLER __builtin_return_address(0)

__attribute__((visibility("default"))) void* operator new(std::size_t n)
{
    return allocateOrThrow(n, "operator new", TESSA_CALLER);
}
__attribute__((visibility("default"))) void* operator new[](std::size_t n)
{
    return allocateOrThrow(n, "operator new[]", TESSA_CALLER);
}
// Reports failure by returning null. It does not go through allocateOrThrow, since an exception
// leaving a noexcept function would end the program.
__attribute__((visibility("default"))) void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    tessa_rtguard_count(TESSA_RTGUARD_ALLOCATION, "operator new", TESSA_CALLER);
    return __libc_malloc(n == 0 ? 1 : n);
}
__attribute__((visibility("default"))) void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    tessa_rtguard_count(TESSA_RTGUARD_ALLOCATION, "operator new[]", TESSA_CALLER);
    return __libc_malloc(n == 0 ? 1 : n);
}
__attribute__((visibility("default"))) void* operator new(std::size_t n, std::align_val_t a)
{
    return allocateAlignedOrThrow(n, a, "operator new", TESSA_CALLER);
}
__attribute__((visibility("default"))) void* operator new[](std::size_t n, std::align_val_t a)
{
    return allocateAlignedOrThrow(n, a, "operator new[]", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept
{
    release(p, "operator delete", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept
{
    release(p, "operator delete[]", TESSA_CALLER);
}
// The size is ignored here, as is the alignment in the forms below: glibc's free finds what it
// needs from the block, including one obtained from __libc_memalign.
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept
{
    release(p, "operator delete", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t) noexcept
{
    release(p, "operator delete[]", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete(void* p, std::align_val_t) noexcept
{
    release(p, "operator delete", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p, "operator delete[]", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p, "operator delete", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p, "operator delete[]", TESSA_CALLER);
}
// Called by the language when a constructor throws after a nothrow new, to give the memory back.
__attribute__((visibility("default"))) void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p, "operator delete", TESSA_CALLER);
}
__attribute__((visibility("default"))) void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p, "operator delete[]", TESSA_CALLER);
}
