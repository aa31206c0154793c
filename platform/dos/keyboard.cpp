// BIOS keyboard service, int 16h.
#include "platform/keyboard.h"

#include "platform/dos/bios_call.h"

namespace platform {

namespace {

// Function 01h answers with ZF set when no key waits; the flag is taken
// straight from the INT, since the key word in AX is not needed.
bool KeyWaiting() {
    bool empty;
    uint16_t ax = dos::Function(0x01);
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp"
                 : "+a"(ax), "=@ccz"(empty)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory");
    return !empty;
}

}  // namespace

uint16_t ReadKeyWord() {
    return dos::Call<dos::KeyboardInterrupt>(dos::Function(0x00)).ax;  // wait for a key
}

void FlushKeyboard() {
    while (KeyWaiting()) ReadKeyWord();
}

}  // namespace platform
