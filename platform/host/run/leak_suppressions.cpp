// SPDX-License-Identifier: MIT
// What LeakSanitizer is told in a sanitizer build of the virtual PC: each
// suppression with its reason. In any other build this file is empty; in
// a sanitizer build the link keeps it (the library's CMakeLists.txt).
#if defined(__SANITIZE_ADDRESS__)
#define BOOTWARD_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOTWARD_LEAK_CHECK 1
#endif
#endif

#ifdef BOOTWARD_LEAK_CHECK
// libvhdi, reading a VHDX metadata table, refuses an entry whose offset lies
// under 64 KiB without freeing the entry it has just made; no handle owns
// it then, so freeing the file handle cannot release it. The image is
// refused as it should be; the bytes lost are the library's, once a run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvhdi_metadata_table_entry_initialize\n";
}

// A run's stderr is part of what it promises (one line for a refusal): the
// list of suppressions used is not printed after it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
