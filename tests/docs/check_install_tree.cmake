# Installs the build into a scratch prefix, checks the tree's layout and runs
# a program from it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
set(expected
  bin/secwatch bin/secstore bin/secback bin/secinst
  share/man/man1/secwatch.1 share/man/man1/secstore.1 share/man/man1/secback.1 share/man/man1/secinst.1
  share/man/man5/bootward.toml.5
  share/doc/bootward/README.md share/doc/bootward/MANUAL.md)
if(DOS)
  list(APPEND expected share/bootward/dos/SECWATCH.COM share/bootward/dos/SECSTORE.COM
    share/bootward/dos/SECBACK.COM share/bootward/dos/SECINST.COM)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "the install tree has no ${file}")
  endif()
endforeach()
file(GLOB programs RELATIVE ${PREFIX}/bin ${PREFIX}/bin/*)
list(SORT programs)
if(NOT programs STREQUAL "secback;secinst;secstore;secwatch")
  message(FATAL_ERROR "bin/ should hold the four programs alone, not: ${programs}")
endif()

# A tool run from the tree, in a scratch folder with no machine file: it
# answers as built.
set(work ${PREFIX}/work)
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BOOTWARD_PC --unset=BOOTWARD_SCREEN
          ${PREFIX}/bin/secstore
  WORKING_DIRECTORY ${work} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
if(NOT status EQUAL 255 OR NOT err MATCHES "Not enough parameters specified")
  message(FATAL_ERROR "installed secstore: status ${status}, stderr:\n${err}")
endif()
