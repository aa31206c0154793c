# SPDX-License-Identifier: MIT
# One man page: groff with every warning and mandoc's lint at warning level
# say nothing, and each section heading in SECTIONS (separated by |) is
# there.
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to check the man pages")
endif()
if(NOT MANDOC)
  message(FATAL_ERROR "mandoc is needed to check the man pages")
endif()
if(NOT EXISTS ${PAGE})
  message(FATAL_ERROR "${PAGE} was not built")
endif()
execute_process(COMMAND ${GROFF} -man -ww -Tascii -P-cbou ${PAGE}
  RESULT_VARIABLE result ERROR_VARIABLE warnings OUTPUT_VARIABLE shown)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${result}):\n${warnings}")
endif()
execute_process(COMMAND ${MANDOC} -Tlint -W warning ${PAGE}
  RESULT_VARIABLE result OUTPUT_VARIABLE lint ERROR_VARIABLE lint_errors)
if(NOT result EQUAL 0 OR NOT lint STREQUAL "" OR NOT lint_errors STREQUAL "")
  message(FATAL_ERROR "mandoc -Tlint on ${PAGE} (status ${result}):\n${lint}${lint_errors}")
endif()
# The page as read: no scdoc markup left over (*bold* or _underlined_ that
# scdoc did not take as such).
if(shown MATCHES "(^|[^A-Za-z0-9])(_[A-Za-z]+_|\\*[A-Za-z][^*\n]*\\*)([^A-Za-z0-9]|$)")
  message(FATAL_ERROR "${PAGE} shows markup as text: ${CMAKE_MATCH_2}")
endif()
file(STRINGS ${PAGE} headings REGEX "^\\.SH ")
string(REPLACE "|" ";" wanted "${SECTIONS}")
foreach(section IN LISTS wanted)
  set(found FALSE)
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^\\.SH +\"?([^\"]*)\"?$" "\\1" heading "${heading}")
    if(heading STREQUAL section)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${PAGE} has no section ${section}; it has: ${headings}")
  endif()
endforeach()
