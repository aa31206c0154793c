// SPDX-License-Identifier: MIT
// FAULT.COM FF N ACTION: a test-only resident that strikes at a DOS call as DOS itself would.
//
// It strikes at the Nth call of function FF (hex) made after it was loaded.
// ACTION Cn raises critical error n through int 24h and fails the call with
// error 83 when the handler answers "fail"; ACTION B raises int 23h, as DOS
// does when it notices Ctrl-C during a call, and goes on with the call if the
// handler returns.
#include "platform/process.h"
#include "tests/dos/resident.h"

namespace bootward {

extern "C" {
__attribute__((used)) volatile platform::FarAddress DosPrevious = {0, 0};
__attribute__((used)) volatile uint8_t FaultFunction = 0;
__attribute__((used)) volatile uint16_t FaultCountdown = 0;
__attribute__((used)) volatile uint16_t FaultCriticalError = 0xFFFF;  // none: Ctrl-C instead
void FaultHandler();
}

asm(R"(
    .pushsection .text.FaultHandler, "ax", @progbits
    .code16
    .globl FaultHandler
FaultHandler:
    cmpb %cs:FaultFunction, %ah
    jne 3f
    cmpw $0, %cs:FaultCountdown
    je 3f
    decw %cs:FaultCountdown
    jnz 3f
    cmpw $0xFFFF, %cs:FaultCriticalError
    je 2f
    pushw %di
    movw %cs:FaultCriticalError, %di
    movb $0x00, %al
    movb $0x00, %ah
    int $0x24
    popw %di
    movw $83, %ax
    pushw %bp
    movw %sp, %bp
    orw $0x0001, 6(%bp)
    popw %bp
    iretw
2:
    int $0x23
3:
    ljmpw *%cs:DosPrevious
    .code16gcc
    .popsection
)");

namespace {

int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// The words of the tail, each a run of characters above blank.
struct Words {
    const char* characters;
    uint16_t length;
    uint16_t index;

    bool Next(const char*& word, uint16_t& size) {
        while (index < length && characters[index] <= ' ') ++index;
        if (index == length) return false;
        word = characters + index;
        while (index < length && characters[index] > ' ') ++index;
        size = static_cast<uint16_t>(characters + index - word);
        return true;
    }
};

uint16_t NumberOf(const char* text, uint16_t size, uint16_t base) {
    uint16_t value = 0;
    for (uint16_t index = 0; index < size; ++index) {
        const int digit = HexDigit(text[index]);
        if (digit < 0 || digit >= base) platform::ExitProgram(2);
        value = static_cast<uint16_t>(value * base + digit);
    }
    return value;
}

}  // namespace

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    Words words{tail.characters, tail.length, 0};
    const char* function;
    const char* count;
    const char* action;
    uint16_t functionSize, countSize, actionSize;
    if (!words.Next(function, functionSize) || !words.Next(count, countSize) ||
        !words.Next(action, actionSize))
        platform::ExitProgram(1);
    FaultFunction = static_cast<uint8_t>(NumberOf(function, functionSize, 16));
    FaultCountdown = NumberOf(count, countSize, 10);
    if (action[0] == 'C' || action[0] == 'c') FaultCriticalError = NumberOf(action + 1, actionSize - 1, 10);
    HookInterrupt(0x21, FaultHandler, DosPrevious);
    StayResident();
}

}  // namespace bootward
