# SPDX-License-Identifier: MIT
# Prints a .COM file's size and fails the build when it passes 6 KiB, the
# limit every DOS program is held to; the oversized file is removed, so
# that the next build makes it again rather than taking it as done.
set(limit 6144)
file(SIZE ${COM_FILE} size)
get_filename_component(name ${COM_FILE} NAME)
math(EXPR spare "${limit} - ${size}")
message(STATUS "${name}: ${size} bytes (${spare} under 6 KiB)")
if(size GREATER limit)
  file(REMOVE ${COM_FILE})
  message(FATAL_ERROR "${name} is ${size} bytes, larger than 6 KiB (${limit} bytes)")
endif()
