# SPDX-License-Identifier: MIT
# Prints a .COM file's size and warns when it passes the 6 KiB goal.
file(SIZE ${COM_FILE} size)
get_filename_component(name ${COM_FILE} NAME)
message(STATUS "${name}: ${size} bytes")
if(size GREATER 6144)
  message(WARNING "${name} is larger than 6 KiB")
endif()
