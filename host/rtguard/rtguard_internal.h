/* Shared by the guard's C and C++ parts; not for hosts. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TESSA_RTGUARD_NONE = 0,
    TESSA_RTGUARD_ALLOCATION = 1,
    TESSA_RTGUARD_FREE = 2,
    TESSA_RTGUARD_LOCK = 3,
    TESSA_RTGUARD_SYSTEM_CALL = 4
};

/** Counts one call of `kind` when the calling thread is inside; remembers the first. */
__attribute__((visibility("hidden"))) void tessa_rtguard_count(int kind, const char* function,
                                                               const void* caller);

#ifdef __cplusplus
}
#endif
