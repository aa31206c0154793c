# SPDX-License-Identifier: MIT
# scdoc reads its source on standard input and writes roff on standard
# output; with GZIP, a compressed copy is made beside the page. Each
# {{NAME ARGUMENT}} of the source is first replaced by what TABLES (the
# man_tables program) prints for it.
#
# scdoc opens a paragraph (.P) before every block and after every heading,
# also where nothing follows it: before a heading, another paragraph or the
# end of an indented block. Those empty paragraphs are taken out here (a
# block's closing paragraph moves after its .RE, where it separates what
# follows), so the page says nothing to `mandoc -Tlint` or `groff -ww`.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
include(${CMAKE_CURRENT_LIST_DIR}/fill_tables.cmake)
file(READ ${INPUT} source)
bootward_fill_tables(source ${TABLES} ${INPUT})
file(WRITE ${OUTPUT}.scd "${source}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE problem RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "scdoc ${INPUT}: ${problem}")
endif()
file(READ ${OUTPUT}.part roff)
set(previous "")
while(NOT roff STREQUAL previous)
  set(previous "${roff}")
  string(REGEX REPLACE "\n\\.P\n\\.RE\n" "\n.RE\n.P\n" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n(\\.P|\\.SH|\\.SS)" "\n\\1" roff "${roff}")
  string(REGEX REPLACE "\n(\\.SH|\\.SS)([^\n]*)\n\\.P\n" "\n\\1\\2\n" roff "${roff}")
  string(REGEX REPLACE "\n\n(\\.RE|\\.P)\n" "\n\\1\n" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n$" "\n" roff "${roff}")
endwhile()
file(WRITE ${OUTPUT}.part "${roff}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
if(GZIP)
  execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${OUTPUT} failed")
  endif()
endif()
