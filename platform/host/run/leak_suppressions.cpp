// SPDX-License-Identifier: MIT
// What LeakSanitizer is told in a sanitizer build of the virtual PC. In any
// other build this file is empty; in a sanitizer build the link keeps it
// (the library's CMakeLists.txt). Nothing is suppressed: every refusal
// frees what it allocated.
#if defined(__SANITIZE_ADDRESS__)
#define BOOTWARD_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOTWARD_LEAK_CHECK 1
#endif
#endif

#ifdef BOOTWARD_LEAK_CHECK
// A run's stderr is part of what it promises (one line for a refusal): the
// list of suppressions used is not printed after it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
