# SPDX-License-Identifier: MIT
# Prints a .COM file's size and fails the build when it passes its limit,
# COM_LIMIT bytes (6 KiB for every program but SECPATH's 8,704); the
# oversized file is removed, so that the next build makes it again rather
# than taking it as done.
if(NOT DEFINED COM_LIMIT)
  set(COM_LIMIT 6144)
endif()
math(EXPR kib "${COM_LIMIT} / 1024")
math(EXPR odd "${COM_LIMIT} % 1024")
set(limit "${kib} KiB")
if(NOT odd EQUAL 0)
  set(limit "${COM_LIMIT} bytes")
endif()
file(SIZE ${COM_FILE} size)
get_filename_component(name ${COM_FILE} NAME)
math(EXPR spare "${COM_LIMIT} - ${size}")
message(STATUS "${name}: ${size} bytes (${spare} under ${limit})")
if(size GREATER COM_LIMIT)
  file(REMOVE ${COM_FILE})
  message(FATAL_ERROR "${name} is ${size} bytes, larger than ${limit}")
endif()
