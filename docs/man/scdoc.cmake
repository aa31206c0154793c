# scdoc reads its source on standard input and writes roff on standard output.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE problem RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "scdoc ${INPUT}: ${problem}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
