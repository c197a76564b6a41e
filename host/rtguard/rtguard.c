// The audio-thread guard (see rtguard.h). Preloaded, its definitions come before the C
// library's, so every call a plug-in makes to these functions passes here first. Allocation goes
// on to glibc's own entry points (__libc_malloc and the rest), everything else to the next
// definition found by dlsym(RTLD_NEXT). Only calls made on a thread that has entered are
// counted; the C library's calls among its own functions do not pass here and are not counted.
#define _GNU_SOURCE
#include "host/rtguard/rtguard.h"
#include "host/rtguard/rtguard_internal.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// glibc exports these entry points but its public headers do not declare them. Calling them
// directly needs no lookup: finding the real malloc through dlsym could itself allocate and come
// back into malloc before the address was known.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);

// Per thread, so one thread's audio callback does not make another thread's calls count. The
// initial-exec model reads the flag at a fixed offset from the thread pointer; the dynamic models
// may allocate a thread's storage on first use, which would re-enter malloc from inside malloc. It
// relies on the library being loaded at program start, as a preload is.
static __attribute__((tls_model("initial-exec"))) _Thread_local int tInside = 0;

// Indexed by kind, so the size must stay one above the highest kind; element 0 stays at zero
// because no wrapper counts "none". These statics have constant initialisers because malloc can be
// called before any constructor has run.
static _Atomic uint64_t gCounts[5];
static _Atomic(const void*) gFirstCaller = NULL;
// Doubles as the claim on the first-call record: while it holds "none", the next counted call may
// take the record.
static _Atomic int gFirstKind = TESSA_RTGUARD_NONE;
static _Atomic(const char*) gFirstFunction = NULL;

// Runs inside malloc, free and the lock wrappers, so it must not allocate, lock or call anything
// interposed here, or it would recurse. A call from a thread that is not inside costs one
// thread-local read and changes nothing.
void tessa_rtguard_count(int kind, const char* function, const void* caller)
{
    if (tInside == 0) return;
    // Relaxed order is enough for a plain total: the addition is atomic, and no other data is
    // published through it.
    atomic_fetch_add_explicit(&gCounts[kind], 1, memory_order_relaxed);
    int none = TESSA_RTGUARD_NONE;
    // Succeeds for one caller until the next reset. If one thread counts a lock while another
    // counts a malloc, both totals rise, but only the thread that changes the kind from "none"
    // goes on to write the caller and function. The pointers therefore come from the same call as
    // the kind.
    if (atomic_compare_exchange_strong_explicit(&gFirstKind, &none, kind, memory_order_relaxed,
                                                memory_order_relaxed)) {
        atomic_store_explicit(&gFirstCaller, caller, memory_order_relaxed);
        atomic_store_explicit(&gFirstFunction, function, memory_order_relaxed);
    }
}

// Has to be a macro: the return address is taken in the wrapper that expands it and so points into
// the code that called malloc, write and so on. Inside a helper function it would point back into
// the wrapper.
#define TESSA_COUNT(kind, name) tessa_rtguard_count(kind, name, __builtin_return_address(0))

/* The next definition of `name`, looked up once (dlsym may allocate: that goes to glibc). */
static void* next(_Atomic(void*)* slot, const char* name)
{
    void* f = atomic_load_explicit(slot, memory_order_acquire);
    if (f == NULL) {
        f = dlsym(RTLD_NEXT, name);
        atomic_store_explicit(slot, f, memory_order_release);
    }
    return f;
}

// Declares two things in the wrapper that expands it: a static slot, separate for each wrapper and
// kept between calls, and a local pointer real_NAME with the exact type of the function. With name
// = write, these are slot_write and real_write, and the string looked up is "write".
#define TESSA_NEXT(type, name)                                                                               \
    static _Atomic(void*) slot_##name = NULL;                                                                \
    __typeof__(&name) real_##name = (__typeof__(&name))next(&slot_##name, #name)

#define TESSA_EXPORT __attribute__((visibility("default")))

/* --- the guard's own interface --- */

TESSA_EXPORT void tessa_rtguard_enter(void)
{
    tInside = 1;
}
TESSA_EXPORT void tessa_rtguard_leave(void)
{
    tInside = 0;
}

// Each field is loaded on its own, so the result is not one snapshot if other threads are counting
// meanwhile. Reading does not clear anything.
TESSA_EXPORT void tessa_rtguard_read(struct TessaRtGuardCounts* counts)
{
    counts->allocations = atomic_load_explicit(&gCounts[TESSA_RTGUARD_ALLOCATION], memory_order_relaxed);
    counts->frees = atomic_load_explicit(&gCounts[TESSA_RTGUARD_FREE], memory_order_relaxed);
    counts->locks = atomic_load_explicit(&gCounts[TESSA_RTGUARD_LOCK], memory_order_relaxed);
    counts->systemCalls = atomic_load_explicit(&gCounts[TESSA_RTGUARD_SYSTEM_CALL], memory_order_relaxed);
    counts->firstCaller = atomic_load_explicit(&gFirstCaller, memory_order_relaxed);
    counts->firstKind = atomic_load_explicit(&gFirstKind, memory_order_relaxed);
    counts->firstFunction = atomic_load_explicit(&gFirstFunction, memory_order_relaxed);
}

// Clears the totals and the first-call record for all threads, but leaves each thread's inside
// flag alone. Putting the kind back to "none" lets a later call claim the record again.
TESSA_EXPORT void tessa_rtguard_reset(void)
{
    for (int k = 0; k < 5; ++k)
        atomic_store_explicit(&gCounts[k], 0, memory_order_relaxed);
    atomic_store_explicit(&gFirstCaller, NULL, memory_order_relaxed);
    atomic_store_explicit(&gFirstFunction, NULL, memory_order_relaxed);
    atomic_store_explicit(&gFirstKind, TESSA_RTGUARD_NONE, memory_order_relaxed);
}

/* --- allocation --- */

TESSA_EXPORT void* malloc(size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "malloc");
    return __libc_malloc(size);
}

TESSA_EXPORT void* calloc(size_t count, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "calloc");
    return __libc_calloc(count, size);
}

// Counts as one allocation whatever it does with the block: growing, shrinking in place or, with
// size 0, releasing it. The free count does not change.
TESSA_EXPORT void* realloc(void* p, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "realloc");
    return __libc_realloc(p, size);
}

TESSA_EXPORT void free(void* p)
{
    // Freeing null does no work in the allocator, so it is not held against the plug-in.
    if (p != NULL) TESSA_COUNT(TESSA_RTGUARD_FREE, "free");
    __libc_free(p);
}

TESSA_EXPORT void* memalign(size_t alignment, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "memalign");
    return __libc_memalign(alignment, size);
}

TESSA_EXPORT void* aligned_alloc(size_t alignment, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "aligned_alloc");
    return __libc_memalign(alignment, size);
}

TESSA_EXPORT int posix_memalign(void** out, size_t alignment, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "posix_memalign");
    // POSIX wants a power of two that is a multiple of the pointer size. With 8-byte pointers, 16
    // passes (16 & 15 is 0), 24 fails (24 & 23 is 16), and 0 and 4 fail the size test. The call
    // has been counted by then, so a rejected request shows up too.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    // Errors are reported through the return value, and *out is left as it was.
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

TESSA_EXPORT void* valloc(size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_ALLOCATION, "valloc");
    return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

/* --- locks and waits --- */

TESSA_EXPORT int pthread_mutex_lock(pthread_mutex_t* m)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_mutex_lock");
    TESSA_NEXT(int (*)(pthread_mutex_t*), pthread_mutex_lock);
    return real_pthread_mutex_lock(m);
}

// Counted although it does not wait, and whether or not it gets the lock.
TESSA_EXPORT int pthread_mutex_trylock(pthread_mutex_t* m)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_mutex_trylock");
    TESSA_NEXT(int (*)(pthread_mutex_t*), pthread_mutex_trylock);
    return real_pthread_mutex_trylock(m);
}

TESSA_EXPORT int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_mutex_timedlock");
    TESSA_NEXT(int (*)(pthread_mutex_t*, const struct timespec*), pthread_mutex_timedlock);
    return real_pthread_mutex_timedlock(m, t);
}

TESSA_EXPORT int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_rwlock_rdlock");
    TESSA_NEXT(int (*)(pthread_rwlock_t*), pthread_rwlock_rdlock);
    return real_pthread_rwlock_rdlock(l);
}

TESSA_EXPORT int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_rwlock_wrlock");
    TESSA_NEXT(int (*)(pthread_rwlock_t*), pthread_rwlock_wrlock);
    return real_pthread_rwlock_wrlock(l);
}

TESSA_EXPORT int pthread_rwlock_tryrdlock(pthread_rwlock_t* l)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_rwlock_tryrdlock");
    TESSA_NEXT(int (*)(pthread_rwlock_t*), pthread_rwlock_tryrdlock);
    return real_pthread_rwlock_tryrdlock(l);
}

TESSA_EXPORT int pthread_rwlock_trywrlock(pthread_rwlock_t* l)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_rwlock_trywrlock");
    TESSA_NEXT(int (*)(pthread_rwlock_t*), pthread_rwlock_trywrlock);
    return real_pthread_rwlock_trywrlock(l);
}

TESSA_EXPORT int pthread_spin_lock(pthread_spinlock_t* l)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_spin_lock");
    TESSA_NEXT(int (*)(pthread_spinlock_t*), pthread_spin_lock);
    return real_pthread_spin_lock(l);
}

TESSA_EXPORT int pthread_spin_trylock(pthread_spinlock_t* l)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "pthread_spin_trylock");
    TESSA_NEXT(int (*)(pthread_spinlock_t*), pthread_spin_trylock);
    return real_pthread_spin_trylock(l);
}

// Semaphore waits are filed under the lock kind; the function name in the first-call record tells
// them apart from mutexes.
TESSA_EXPORT int sem_wait(sem_t* s)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "sem_wait");
    TESSA_NEXT(int (*)(sem_t*), sem_wait);
    return real_sem_wait(s);
}

TESSA_EXPORT int sem_timedwait(sem_t* s, const struct timespec* t)
{
    TESSA_COUNT(TESSA_RTGUARD_LOCK, "sem_timedwait");
    TESSA_NEXT(int (*)(sem_t*, const struct timespec*), sem_timedwait);
    return real_sem_timedwait(s, t);
}

/* --- system calls --- */

TESSA_EXPORT ssize_t write(int fd, const void* data, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "write");
    TESSA_NEXT(ssize_t(*)(int, const void*, size_t), write);
    return real_write(fd, data, size);
}

TESSA_EXPORT ssize_t writev(int fd, const struct iovec* v, int n)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "writev");
    TESSA_NEXT(ssize_t(*)(int, const struct iovec*, int), writev);
    return real_writev(fd, v, n);
}

TESSA_EXPORT ssize_t read(int fd, void* data, size_t size)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "read");
    TESSA_NEXT(ssize_t(*)(int, void*, size_t), read);
    return real_read(fd, data, size);
}

TESSA_EXPORT int open(const char* path, int flags, ...)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (mode_t)va_arg(args, int);
    va_end(args);
    TESSA_NEXT(int (*)(const char*, int, ...), open);
    return real_open(path, flags, mode);
}

TESSA_EXPORT int openat(int dir, const char* path, int flags, ...)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (mode_t)va_arg(args, int);
    va_end(args);
    TESSA_NEXT(int (*)(int, const char*, int, ...), openat);
    return real_openat(dir, path, flags, mode);
}

TESSA_EXPORT int close(int fd)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "close");
    TESSA_NEXT(int (*)(int), close);
    return real_close(fd);
}

TESSA_EXPORT int nanosleep(const struct timespec* t, struct timespec* rest)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "nanosleep");
    TESSA_NEXT(int (*)(const struct timespec*, struct timespec*), nanosleep);
    return real_nanosleep(t, rest);
}

TESSA_EXPORT int clock_nanosleep(clockid_t c, int flags, const struct timespec* t, struct timespec* rest)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "clock_nanosleep");
    TESSA_NEXT(int (*)(clockid_t, int, const struct timespec*, struct timespec*), clock_nanosleep);
    return real_clock_nanosleep(c, flags, t, rest);
}

TESSA_EXPORT int usleep(useconds_t us)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "usleep");
    TESSA_NEXT(int (*)(useconds_t), usleep);
    return real_usleep(us);
}

TESSA_EXPORT int sched_yield(void)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "sched_yield");
    TESSA_NEXT(int (*)(void), sched_yield);
    return real_sched_yield();
}

// Sees direct calls from the plug-in; mappings that malloc makes for itself are counted as
// allocations in malloc.
TESSA_EXPORT void* mmap(void* a, size_t n, int prot, int flags, int fd, off_t off)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "mmap");
    TESSA_NEXT(void* (*)(void*, size_t, int, int, int, off_t), mmap);
    return real_mmap(a, n, prot, flags, fd, off);
}

TESSA_EXPORT int munmap(void* a, size_t n)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "munmap");
    TESSA_NEXT(int (*)(void*, size_t), munmap);
    return real_munmap(a, n);
}

TESSA_EXPORT long syscall(long number, ...)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "syscall");
    va_list args;
    va_start(args, number);
    // A Linux system call takes at most six arguments, so six are handed on whatever the number
    // needs. Any call made this way counts as a system call, even a futex wait that acts as a
    // lock.
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(args, long);
    va_end(args);
    TESSA_NEXT(long (*)(long, ...), syscall);
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* stdio writers: each ends in write() inside the C library, where no interposition sees it. */

TESSA_EXPORT size_t fwrite(const void* data, size_t size, size_t n, FILE* f)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "fwrite");
    TESSA_NEXT(size_t(*)(const void*, size_t, size_t, FILE*), fwrite);
    return real_fwrite(data, size, n, f);
}

TESSA_EXPORT int fputs(const char* s, FILE* f)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "fputs");
    TESSA_NEXT(int (*)(const char*, FILE*), fputs);
    return real_fputs(s, f);
}

TESSA_EXPORT int fputc(int c, FILE* f)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "fputc");
    TESSA_NEXT(int (*)(int, FILE*), fputc);
    return real_fputc(c, f);
}

TESSA_EXPORT int putc(int c, FILE* f)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "putc");
    TESSA_NEXT(int (*)(int, FILE*), putc);
    return real_putc(c, f);
}

// Compilers commonly turn a printf of a constant line into puts, so a plug-in's printf may arrive
// here and be recorded under this name.
TESSA_EXPORT int puts(const char* s)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "puts");
    TESSA_NEXT(int (*)(const char*), puts);
    return real_puts(s);
}

TESSA_EXPORT int fflush(FILE* f)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "fflush");
    TESSA_NEXT(int (*)(FILE*), fflush);
    return real_fflush(f);
}

TESSA_EXPORT int vfprintf(FILE* f, const char* format, va_list args)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "vfprintf");
    TESSA_NEXT(int (*)(FILE*, const char*, va_list), vfprintf);
    return real_vfprintf(f, format, args);
}

// Variable arguments cannot be passed on to another variadic function, so they go to the real
// vfprintf as a va_list. It is fetched through next() instead of calling the vfprintf above, which
// would count the same call twice.
TESSA_EXPORT int fprintf(FILE* f, const char* format, ...)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "fprintf");
    va_list args;
    va_start(args, format);
    static _Atomic(void*) slot = NULL;
    int (*real)(FILE*, const char*, va_list) = (int (*)(FILE*, const char*, va_list))next(&slot, "vfprintf");
    const int n = real(f, format, args);
    va_end(args);
    return n;
}

TESSA_EXPORT int printf(const char* format, ...)
{
    TESSA_COUNT(TESSA_RTGUARD_SYSTEM_CALL, "printf");
    va_list args;
    va_start(args, format);
    static _Atomic(void*) slot = NULL;
    // Has its own slot for the same function that fprintf looks up; both end up with the same
    // address.
    int (*real)(FILE*, const char*, va_list) = (int (*)(FILE*, const char*, va_list))next(&slot, "vfprintf");
    const int n = real(stdout, format, args);
    va_end(args);
    return n;
}
