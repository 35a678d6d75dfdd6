// Poisoning of memory the board hands out itself, for the address sanitizer; nothing in
// other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif

#if defined(HOST_ASAN)
#include <sanitizer/asan_interface.h>
#define HOST_POISON(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define HOST_UNPOISON(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define HOST_POISON(Address, Size) ((void)(Address), (void)(Size))
#define HOST_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif
