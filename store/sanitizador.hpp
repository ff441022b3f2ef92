#pragma once
// ZUNVELA_CON_ASAN is defined when AddressSanitizer builds this unit (GCC says so one way, clang another).

#if defined(__SANITIZE_ADDRESS__)
#define ZUNVELA_CON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUNVELA_CON_ASAN 1
#endif
#endif
