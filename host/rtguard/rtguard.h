// The audio-thread guard: a library preloaded into a host (LD_PRELOAD) that counts what a
// plug-in must not do on the audio thread (allocate, free, lock, wait, make a system call) while
// the calling thread has said that it is inside processReplacing.
//
// A host finds these functions with dlsym(RTLD_DEFAULT, ...) and needs no link to the library;
// without the preload they are simply absent. Every function is async-signal-safe, lock-free
// and allocation-free, and may be called from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What was counted while some thread was inside. Allocation calls are malloc, calloc, realloc,
 *  the aligned forms and every operator new; frees are free and every operator delete; locks are
 *  mutex, rwlock and spin locks (trylock included) and waits on condition variables and
 *  semaphores; system calls are the wrappers of I/O, sleeping, yielding, memory mapping and
 *  syscall() itself, and the stdio writers that end in one. */
struct TessaRtGuardCounts {
    uint64_t allocations;
    uint64_t frees;
    uint64_t locks;
    uint64_t systemCalls;
    /** Return address of the first counted call and its kind (0 none, 1 allocation, 2 free,
     *  3 lock, 4 system call); dladdr names the caller. */
    const void* firstCaller;
    int firstKind;
    /** The interposed function of the first counted call, e.g. "malloc". */
    const char* firstFunction;
};

/** Marks the calling thread as inside (or outside) the audio callback. */
void tessa_rtguard_enter(void);
void tessa_rtguard_leave(void);
/** Copies the counts so far. */
void tessa_rtguard_read(struct TessaRtGuardCounts* counts);
/** Sets every count back to zero and forgets the first caller. */
void tessa_rtguard_reset(void);

#ifdef __cplusplus
}
#endif
