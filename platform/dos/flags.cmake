# SPDX-License-Identifier: MIT
# The DOS compile flags: the DOS build compiles the core and the backend with
# them, and the freestanding check of the core (the top CMakeLists.txt) too.
#
# Beyond the usual freestanding flags, all for size: -Oz, arguments and
# small structures in registers, arguments past the third popped by the
# callee (-mrtd: one `ret $n` instead of an `add` after every call; the asm
# entry points pop theirs too), no frame pointer, 4-byte stack alignment,
# data aligned only as the ABI needs (no 32-byte padding between texts), and
# link-time optimisation across the core and the backend.
set(BOOTWARD_DOS_FLAGS
  -m16 -march=i386 -Oz -g0 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -nostdlib
  -ffunction-sections -fdata-sections -mregparm=3 -freg-struct-return -mrtd -fomit-frame-pointer
  -mpreferred-stack-boundary=2 -malign-data=abi -flto -Wall -Wextra)
