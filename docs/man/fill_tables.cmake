# SPDX-License-Identifier: MIT
# Each {{NAME ARGUMENT}} of a text replaced by what TABLES (a man_tables
# program) prints for it. Included, it gives bootward_fill_tables; run with
# -P, it fills INPUT into OUTPUT.
function(bootward_fill_tables variable tables origin)
  set(text "${${variable}}")
  string(REGEX MATCHALL "{{[^}]*}}" references "${text}")
  list(REMOVE_DUPLICATES references)
  foreach(reference ${references})
    string(REGEX REPLACE "^{{(.*)}}$" "\\1" arguments "${reference}")
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    execute_process(COMMAND ${tables} ${arguments} OUTPUT_VARIABLE printed ERROR_VARIABLE problem
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${origin}: ${reference}: ${problem}")
    endif()
    string(REGEX REPLACE "\n$" "" printed "${printed}")
    string(REPLACE "${reference}" "${printed}" text "${text}")
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ ${INPUT} text)
  bootward_fill_tables(text ${TABLES} ${INPUT})
  file(WRITE ${OUTPUT}.part "${text}")
  file(RENAME ${OUTPUT}.part ${OUTPUT})
endif()
