#pragma once
// Memory kept for reuse (freed job and handle blocks) is marked unreadable in AddressSanitizer
// builds, so that a use after release is still caught while the memory waits; elsewhere the
// marks cost nothing.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QOR_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QOR_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QOR_POISON(address, size) ((void)(address), (void)(size))
#define QOR_UNPOISON(address, size) ((void)(address), (void)(size))
#endif
