// SPDX-License-Identifier: MIT
// The program frame every tool carries: start-up, the console, the banner,
// the prompts and the ways a program ends.
#pragma once
#include <cstdint>
#include <string_view>

#include "shared/text.h"

namespace bootward {

// What makes one tool's frame its own.
enum class BannerOrder : uint8_t {
    CursorThenNormal,  // SECWATCH: SetCursor, then NormalIntensity
    NormalThenCursor,  // SECSTORE, SECBACK
};
enum class FatalBell : uint8_t { None, Bell };

// Each tool defines its own, and hands it to the frame through
// ProgramProfile. The steps may be null.
struct ToolProfile {
    std::string_view banner;     // BannerText, maker's notice included
    std::string_view usageLine;  // UsageLine
    BannerOrder bannerOrder;
    FatalBell fatalBell;
    // Run by ShowBanner between HighIntensity and the banner text (SECWATCH
    // copies DummyString there).
    void (*beforeBannerText)();
    // Run by FatalExit before Terminate (SECWATCH closes its image file
    // there).
    void (*beforeFatalTerminate)();
};

// A tool's profile with its own steps.
constexpr ToolProfile WithSteps(ToolProfile profile, void (*beforeBannerText)(),
                                void (*beforeFatalTerminate)()) {
    profile.beforeBannerText = beforeBannerText;
    profile.beforeFatalTerminate = beforeFatalTerminate;
    return profile;
}

// The exit status of a report, a refusal, a failure with its message and
// Ctrl-Break.
inline constexpr uint8_t FatalExitCode = 255;
// The exit status of a run that did what it was asked.
inline constexpr uint8_t SuccessExitCode = 0;
// The exit statuses an unexpected failure (UnexpectedFailure) ends with, as
// the tools' help gives them: its number, a DOS error or 150 and up after a
// critical error, from 2 to the one below FatalExitCode.
inline constexpr uint8_t LowestFailureNumber = 2;
inline constexpr uint8_t HighestFailureNumber = FatalExitCode - 1;

// The maker's notice that ends every banner.
inline constexpr std::string_view MakersNotice = "(c) bootward project";
static_assert(MakersNotice.size() == 20);

// Program-wide console state.
extern uint8_t NormalAttribute;
extern uint8_t CurrentAttribute;
extern volatile uint8_t BreakFlag;

// The running tool's profile, defined once by each tool as ProgramMain is.
const ToolProfile& ProgramProfile();

// Start-up: the disk-error and system-break hooks, text mode, the normal
// attribute from the cell under the cursor (blink bit cleared), the break
// hook.
void StartUp();

// Console operations; columns and rows count from 1.
void ClearScreen();
void SetCursor(uint8_t column, uint8_t row);
void HighIntensity();
void NormalIntensity();

// WriteText items: texts (string_view, Text, literals), single characters,
// Number(n) in decimal, Width(item, n) padded in front with blanks,
// Repeat(c, n) as n copies of c, and LineBreak (0Dh 0Ah). One break check
// runs after the whole call.
struct LineBreakItem {};
inline constexpr LineBreakItem LineBreak{};
struct NumberItem {
    int32_t value;
};
constexpr NumberItem Number(int32_t value) { return NumberItem{value}; }
struct WidthItem {
    std::string_view text;
    uint8_t width;
};
constexpr WidthItem Width(std::string_view text, uint8_t width) { return WidthItem{text, width}; }
inline WidthItem Width(const Text& text, uint8_t width) { return WidthItem{text.View(), width}; }
struct WidthNumberItem {
    int32_t value;
    uint8_t width;
};
constexpr WidthNumberItem Width(NumberItem number, uint8_t width) {
    return WidthNumberItem{number.value, width};
}
struct RepeatItem {
    char character;
    uint8_t count;
};
constexpr RepeatItem Repeat(char character, uint8_t count) { return RepeatItem{character, count}; }

namespace console {
void WriteItem(std::string_view text);
void WriteItem(const Text& text);
void WriteItem(char character);
void WriteItem(NumberItem number);
void WriteItem(WidthItem padded);
void WriteItem(WidthNumberItem padded);
void WriteItem(RepeatItem repeated);
void WriteItem(LineBreakItem);
void BreakCheck();
// Start-up's console steps: text mode, the window, the attributes.
void StartConsole();
// When BreakFlag is set: clears it, empties the keyboard buffer, writes
// "^C" and a line break, and returns true.
bool TakeBreak();
}  // namespace console

// The commonest calls, one text alone or with a line break, take the text
// by value: it then rides in registers instead of being built in memory.
// A line break alone, and so the last item of a call, is one call too.
void WriteText(std::string_view text);
void WriteText(std::string_view text, LineBreakItem);
void WriteText(LineBreakItem);

namespace console {
inline void WriteItems() { BreakCheck(); }
inline void WriteItems(LineBreakItem) { WriteText(LineBreak); }
template <typename First, typename... Rest>
void WriteItems(const First& first, const Rest&... rest) {
    WriteItem(first);
    WriteItems(rest...);
}
}  // namespace console

template <typename... Items>
void WriteText(const Items&... items) {
    console::WriteItems(items...);
}

// One key code without echo; an extended key gives 0, then its scan code;
// Ctrl-Break's 0000h gives 3. The break check runs before it returns.
uint8_t GetKeyCode();

// The start-up screen: the banner on row 1 in high intensity, the cursor at
// column 1 of row 2 in the normal attribute, in the tool's order.
void ShowBanner();

enum class Usage : uint8_t { Without, With };
[[noreturn]] void FatalExit(std::string_view message, Usage usage);
[[noreturn]] inline void FatalExitText(const Text& message, Usage usage) { FatalExit(message.View(), usage); }

char AskYesNo();  // 'Y' or 'N', echoed, no line break
void WaitForKey();

// A tool's own clean-up that every way out runs in Terminate (the compare
// tool puts its disk vector back there). Null removes it.
void RegisterCleanUp(void (*cleanUp)());

[[noreturn]] void Terminate(uint8_t exitCode);

// Ends through Terminate with the number as exit code and the report
// "Runtime error NNN at SSSS:OOOO." on standard output, naming the caller.
[[noreturn]] void UnexpectedFailure(uint8_t number);
// The same, naming `place` (a code address such as the return address of
// a shared file wrapper) as where the failure was noticed.
[[noreturn]] void UnexpectedFailureAt(uint8_t number, const void* place);

// The number of a failed file call: 150 + n after critical error n, else
// the DOS error code.
uint8_t FailureNumber(uint16_t dosError);

// 76 bytes of C4h; only the compare tool writes it, with a line break.
inline constexpr RepeatItem SeparatorText = Repeat('\xC4', 76);

}  // namespace bootward
