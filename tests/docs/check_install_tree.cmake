# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, checks the tree's layout and runs
# a program from it. TOOLS is the build's list of tools, COMPLETIONS the
# folder of the bash completions under the prefix.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
string(REPLACE "," ";" TOOLS "${TOOLS}")
set(expected share/man/man5/bootward.toml.5${MAN_SUFFIX} share/man/man5/bootward-path.5${MAN_SUFFIX}
  share/doc/bootward/README.md share/doc/bootward/MANUAL.md share/doc/bootward/screen-dump.schema.json
  lib/systemd/system/bootward-check@.service lib/systemd/system/bootward-check@.timer
  lib/systemd/system/bootward-path@.service lib/systemd/system/bootward-path@.timer)
foreach(tool ${TOOLS})
  string(TOUPPER ${tool} program)
  list(APPEND expected bin/${tool} share/man/man1/${tool}.1${MAN_SUFFIX} ${COMPLETIONS}/${tool})
  if(DOS)
    list(APPEND expected share/bootward/dos/${program}.COM)
  endif()
endforeach()
foreach(file ${expected})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "the install tree has no ${file}")
  endif()
endforeach()
file(GLOB programs RELATIVE ${PREFIX}/bin ${PREFIX}/bin/*)
list(SORT programs)
set(tools ${TOOLS})
list(SORT tools)
if(NOT programs STREQUAL tools)
  message(FATAL_ERROR "bin/ should hold the tools (${tools}) alone, not: ${programs}")
endif()

# The programs run from the tree, in a scratch folder with no machine file.
set(work ${PREFIX}/work)
file(MAKE_DIRECTORY ${work})
function(run_installed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BOOTWARD_PC --unset=BOOTWARD_SCREEN ${ARGN}
    WORKING_DIRECTORY ${work} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    INPUT_FILE /dev/null)
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

foreach(tool ${TOOLS})
  run_installed(${PREFIX}/bin/${tool} --version)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${tool} \\(bootward\\) [0-9]")
    message(FATAL_ERROR "installed ${tool} --version: status ${status}, said: ${out}${err}")
  endif()
endforeach()

# secinst never changes the installed secwatch: it refuses, and says to
# install a copy; the copy installs.
file(SHA256 ${PREFIX}/bin/secwatch before)
run_installed(${PREFIX}/bin/secinst)
file(SHA256 ${PREFIX}/bin/secwatch after)
if(NOT status EQUAL 1 OR NOT err MATCHES "copy secwatch and install the copy" OR NOT before STREQUAL after)
  message(FATAL_ERROR "installed secinst without a file: status ${status}, stderr:\n${err}")
endif()
file(COPY_FILE ${PREFIX}/bin/secwatch ${work}/secwatch)
run_installed(${PREFIX}/bin/secinst ${work}/secwatch)
if(NOT status EQUAL 0 OR NOT out MATCHES "installed[\r\n]+secinst: int 40h")
  message(FATAL_ERROR "installed secinst on a copy: status ${status}, said: ${out}${err}")
endif()

# Named, the installed secwatch is refused too, by whatever name it is
# reached: its path, its name in the current folder, a symbolic link, a
# hard link; and by a secinst from outside the tree (the build's).
file(CREATE_LINK ${PREFIX}/bin/secwatch ${work}/symbolic SYMBOLIC)
file(CREATE_LINK ${PREFIX}/bin/secwatch ${work}/hard)
set(named_forms "${PREFIX}/bin/secinst|${PREFIX}/bin/secwatch"
  "${PREFIX}/bin/secinst|symbolic" "${PREFIX}/bin/secinst|hard" "${BUILD}/bin/secinst|${PREFIX}/bin/secwatch")
foreach(form IN LISTS named_forms)
  string(REPLACE "|" ";" form "${form}")
  run_installed(${form})
  file(SHA256 ${PREFIX}/bin/secwatch after)
  if(NOT status EQUAL 1 OR NOT err MATCHES "${PREFIX}/bin/secwatch is an installed file and is never changed; copy secwatch and install the copy"
     OR NOT before STREQUAL after)
    message(FATAL_ERROR "${form}: status ${status}, stderr:\n${err}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/secinst secwatch WORKING_DIRECTORY ${PREFIX}/bin
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET INPUT_FILE /dev/null)
file(SHA256 ${PREFIX}/bin/secwatch after)
if(NOT status EQUAL 1 OR NOT err MATCHES "copy secwatch and install the copy" OR NOT before STREQUAL after)
  message(FATAL_ERROR "secinst secwatch in the tree's bin: status ${status}, stderr:\n${err}")
endif()

# --help names the manual and the DOS programs of the tree it runs from.
run_installed(${PREFIX}/bin/secwatch --help)
if(NOT out MATCHES "${PREFIX}/share/doc/bootward/MANUAL\\.md" OR (DOS AND NOT out MATCHES "${PREFIX}/share/bootward/dos/"))
  message(FATAL_ERROR "installed secwatch --help names other paths:\n${out}")
endif()

# make install's way: the programs stripped, their debug information apart
# in bin/.debug/, each named in its program (.gnu_debuglink), and the
# programs still run.
set(stripped ${PREFIX}-stripped)
file(REMOVE_RECURSE ${stripped})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --strip --prefix ${stripped}
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install --strip failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD=${BUILD} -DPREFIX=${stripped}
    -P ${CMAKE_CURRENT_LIST_DIR}/../../packaging/debug_apart.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "debug_apart.cmake failed:\n${log}")
endif()
foreach(tool ${TOOLS})
  execute_process(COMMAND readelf -S --wide ${stripped}/bin/${tool} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR sections MATCHES "\\.debug_info" OR NOT sections MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "bin/${tool} is not stripped with its debug information named apart:\n${sections}")
  endif()
  execute_process(COMMAND readelf -S --wide ${stripped}/bin/.debug/${tool}.debug OUTPUT_VARIABLE sections
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "bin/.debug/${tool}.debug holds no debug information")
  endif()
  execute_process(COMMAND ${stripped}/bin/${tool} --version RESULT_VARIABLE result OUTPUT_VARIABLE version)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the stripped ${tool} does not run: ${result}")
  endif()
endforeach()
file(REMOVE_RECURSE ${stripped})
