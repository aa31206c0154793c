// SPDX-License-Identifier: MIT
// The program frame: start-up hooks, the banner, the prompts and the ways a
// program ends, all through Terminate.
#include "shared/frame.h"

#include <algorithm>

#include "platform/hooks.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/process.h"

namespace bootward {

namespace {

constexpr uint8_t CriticalErrorBase = 150;

enum class EndPath : uint8_t { Normal, Failure };

void (*CleanUp)() = nullptr;

// Where an unexpected failure was noticed, for its report.
platform::FarAddress FailurePlace{};

void RunCleanUp() {
    void (*cleanUp)() = CleanUp;
    CleanUp = nullptr;
    if (cleanUp != nullptr) cleanUp();
}

// The report is its pattern with the number and the address written in.
constexpr char FailurePattern[] = "Runtime error 000 at 0000:0000.\r\n";
constexpr uint8_t FailureLength = sizeof FailurePattern - 1;  // without the terminating zero
constexpr uint8_t FailureNumberColumn = 14;
constexpr uint8_t FailureSegmentColumn = 21;
constexpr uint8_t FailureOffsetColumn = 26;

void ReportFailure(uint8_t number) {
    char report[sizeof FailurePattern];
    std::copy(FailurePattern, FailurePattern + sizeof FailurePattern, report);
    report[FailureNumberColumn] = static_cast<char>('0' + number / 100);
    report[FailureNumberColumn + 1] = static_cast<char>('0' + number / 10 % 10);
    report[FailureNumberColumn + 2] = static_cast<char>('0' + number % 10);
    // The segment's four digits, the colon, the offset's four: one
    // 32-bit value's digits from the last column back.
    uint32_t place = uint32_t{FailurePlace.segment} << 16 | FailurePlace.offset;
    for (uint8_t column = FailureOffsetColumn + 3; column >= FailureSegmentColumn; --column) {
        if (column == FailureOffsetColumn - 1) continue;
        const auto digit = static_cast<uint8_t>(place & 0x0F);
        report[column] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        place >>= 4;
    }
    for (uint8_t index = 0; index < FailureLength; ++index) platform::WriteStandardOutput(report[index]);
}

[[noreturn]] void EndProgram(uint8_t exitCode, EndPath path) {
    // A Ctrl-Break during the last steps of a run, with no console write
    // after it, is acted on here, on every way out; it outranks the failure
    // report. The system break writes nothing of its own.
    if (console::TakeBreak()) {
        exitCode = FatalExitCode;
        path = EndPath::Normal;
    }
    platform::RemoveHooks();
    RunCleanUp();
    if (path == EndPath::Failure) ReportFailure(exitCode);
    platform::ExitProgram(exitCode);
}

// The system break ends as the break exit does, with nothing of its own written.
void OnSystemBreak() { EndProgram(FatalExitCode, EndPath::Normal); }

}  // namespace

void StartUp() {
    platform::InstallCriticalErrorHook();
    platform::InstallSystemBreakHook(OnSystemBreak);
    console::StartConsole();
    platform::InstallBreakHook(&BreakFlag);
}

void ShowBanner() {
    ClearScreen();
    HighIntensity();
    const ToolProfile& tool = ProgramProfile();
    if (tool.beforeBannerText != nullptr) tool.beforeBannerText();
    WriteText(tool.banner);
    if (tool.bannerOrder == BannerOrder::CursorThenNormal) {
        SetCursor(1, 2);
        NormalIntensity();
        return;
    }
    NormalIntensity();
    SetCursor(1, 2);
}

void FatalExit(std::string_view message, Usage usage) {
    const ToolProfile& tool = ProgramProfile();
    if (tool.fatalBell == FatalBell::Bell) WriteText('\x07', LineBreak);
    else WriteText(LineBreak);
    WriteText(message, LineBreak);
    if (usage == Usage::With) WriteText(tool.usageLine, LineBreak);
    if (tool.beforeFatalTerminate != nullptr) tool.beforeFatalTerminate();
    Terminate(FatalExitCode);
}

char AskYesNo() {
    for (;;) {
        uint8_t code = GetKeyCode();
        if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
        if (code != 'Y' && code != 'N') continue;
        const char answer = static_cast<char>(code);
        WriteText(answer);
        return answer;
    }
}

void WaitForKey() {
    while (GetKeyCode() == 0) {}
}

void RegisterCleanUp(void (*cleanUp)()) { CleanUp = cleanUp; }

void Terminate(uint8_t exitCode) { EndProgram(exitCode, EndPath::Normal); }

void UnexpectedFailureAt(uint8_t number, const void* place) {
    FailurePlace = platform::CodeAddressOf(place);
    EndProgram(number, EndPath::Failure);
}

__attribute__((noinline)) void UnexpectedFailure(uint8_t number) {
    UnexpectedFailureAt(number, __builtin_return_address(0));
}

__attribute__((noinline)) uint8_t FailureNumber(uint16_t dosError) {
    const int16_t critical = platform::TakeCriticalError();
    if (critical >= 0) return static_cast<uint8_t>(CriticalErrorBase + critical);
    return static_cast<uint8_t>(dosError);
}

}  // namespace bootward
