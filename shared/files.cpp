// SPDX-License-Identifier: MIT
// The image-file calls: straight to DOS, unbuffered, failures numbered once.
#include "shared/files.h"

#include "platform/hooks.h"
#include "shared/frame.h"

namespace bootward {

namespace {

using platform::NoError;

// A critical error left over from an earlier, tested call must not be
// charged to the next failing one.
void ForgetCriticalError() { platform::ForgetCriticalError(); }

// The length travels with the name because a string_view need not end in a zero.
uint16_t NameLength(std::string_view name) { return static_cast<uint16_t>(name.size()); }

}  // namespace

// Failures come back as FailureNumber counts them: a recorded critical error 2 becomes 152, while
// without one the low byte of the DOS error is kept.
platform::OpenResult TryOpenImageFile(std::string_view name) {
    ForgetCriticalError();
    platform::OpenResult result =
        platform::OpenFile(name.data(), NameLength(name), platform::AccessMode::ReadWrite);
    if (result.error != NoError) result = platform::OpenResult{0, FailureNumber(result.error)};
    return result;
}

// FailureNumber is called just on failure, as it takes the recorded critical error away.
uint8_t TryCloseImageFile(platform::FileHandle handle) {
    ForgetCriticalError();
    const uint16_t error = platform::CloseFile(handle);
    if (error == NoError) return 0;
    return FailureNumber(error);
}

// Kept out of line so that the return address is the place in the caller; inlined, the failure
// report would name a place further out. The other untested calls here depend on the same.
__attribute__((noinline)) platform::FileHandle CreateImageFile(std::string_view name) {
    ForgetCriticalError();
    const platform::OpenResult result = platform::CreateFile(name.data(), NameLength(name));
    if (result.error != NoError)
        UnexpectedFailureAt(FailureNumber(result.error), __builtin_return_address(0));
    return result.handle;
}

__attribute__((noinline)) uint16_t ReadBlock(platform::FileHandle handle, void* buffer, uint16_t count) {
    ForgetCriticalError();
    const platform::CountResult result = platform::ReadFile(handle, buffer, count);
    if (result.error != NoError)
        UnexpectedFailureAt(FailureNumber(result.error), __builtin_return_address(0));
    // May be less than count, down to 0 at the end of the file; the caller has to judge that.
    return result.count;
}

__attribute__((noinline)) void WriteBlock(platform::FileHandle handle, const void* buffer, uint16_t count) {
    ForgetCriticalError();
    const platform::CountResult result = platform::WriteFile(handle, buffer, count);
    if (result.error != NoError)
        UnexpectedFailureAt(FailureNumber(result.error), __builtin_return_address(0));
    // DOS reports a full disk as a smaller count without an error, so the count needs its own
    // test.
    if (result.count < count) UnexpectedFailureAt(ShortWriteFailure, __builtin_return_address(0));
}

__attribute__((noinline)) uint32_t FileSizeOf(platform::FileHandle handle) {
    ForgetCriticalError();
    const platform::SizeResult result = platform::FileSize(handle);
    if (result.error != NoError)
        UnexpectedFailureAt(FailureNumber(result.error), __builtin_return_address(0));
    return result.size;
}

// The failure is raised here and not in TryCloseImageFile, so the report names this function's
// caller.
__attribute__((noinline)) void CloseImageFile(platform::FileHandle handle) {
    const uint8_t failure = TryCloseImageFile(handle);
    if (failure != 0) UnexpectedFailureAt(failure, __builtin_return_address(0));
}

}  // namespace bootward
