// Counts heap allocations: replaces the global operator new and delete of the test program, so
// include it in exactly one of its source files. The code under test (a plug-in loaded into the
// program included) resolves to these operators too.
//
//   testsupport::AllocationScope scope;   // this thread's allocations count from here
//   ... code that must not allocate ...
//   EXPECT_EQ(scope.count(), 0);
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace testsupport {

inline thread_local bool allocationsCounted = false;
inline std::atomic<long> allocationCount{0};

/** While one exists, the allocations of the thread that made it are counted (from zero). Not
 *  nested. */
class AllocationScope {
  public:
    AllocationScope()
    {
        allocationCount.store(0, std::memory_order_relaxed);
        allocationsCounted = true;
    }
    ~AllocationScope() { allocationsCounted = false; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    long count() const { return allocationCount.load(std::memory_order_relaxed); }
};

inline void* countedAllocation(std::size_t size)
{
    if (allocationsCounted) allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

} // namespace testsupport

void* operator new(std::size_t size)
{
    if (void* p = testsupport::countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return testsupport::countedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return testsupport::countedAllocation(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
