// SPDX-License-Identifier: MIT
// The command tail split into arguments, kept whole in the program.
#include "shared/command_tail.h"

#include "platform/process.h"

namespace bootward {

namespace {

// Neighbouring arguments need a separator between them, so n characters hold at most (n + 1) / 2:
// "A B C" has 5 characters and 3 arguments. The split therefore needs no bounds check on its list.
constexpr uint8_t MaxArguments = (platform::MaxCommandTail + 1) / 2;
constexpr uint8_t LastSeparator = 0x20;

// The tail is kept whole; each argument is a run of it.
char TailCopy[platform::MaxCommandTail];
uint8_t ArgumentStart[MaxArguments];
uint8_t ArgumentLength[MaxArguments];
uint8_t ArgumentTotal = 0;

bool IsSeparator(char character) { return static_cast<uint8_t>(character) <= LastSeparator; }

}  // namespace

// A tail beyond MaxCommandTail is cut there. A new split overwrites TailCopy, and with it the text
// behind views that Argument returned earlier.
void SplitCommandTail(const char* tail, uint16_t length) {
    const uint16_t kept = length < platform::MaxCommandTail ? length : platform::MaxCommandTail;
    for (uint16_t index = 0; index < kept; ++index) TailCopy[index] = tail[index];
    ArgumentTotal = 0;
    uint16_t index = 0;
    for (;;) {
        while (index < kept && IsSeparator(TailCopy[index])) ++index;
        // An empty tail and trailing separators end here, without adding an empty argument.
        if (index == kept) return;
        const uint16_t start = index;
        while (index < kept && !IsSeparator(TailCopy[index])) ++index;
        // " A: X.IMG" gives start 1, length 2 and start 4, length 5.
        ArgumentStart[ArgumentTotal] = static_cast<uint8_t>(start);
        ArgumentLength[ArgumentTotal] = static_cast<uint8_t>(index - start);
        ++ArgumentTotal;
    }
}

void SplitProgramCommandTail() {
    const platform::CommandTail tail = platform::GetCommandTail();
    SplitCommandTail(tail.characters, tail.length);
}

uint8_t ArgumentCount() { return ArgumentTotal; }

std::string_view Argument(uint8_t number) {
    if (number < 1 || number > ArgumentTotal) return std::string_view();
    return std::string_view(TailCopy + ArgumentStart[number - 1], ArgumentLength[number - 1]);
}

}  // namespace bootward
