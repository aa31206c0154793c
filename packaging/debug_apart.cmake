# SPDX-License-Identifier: MIT
# After `cmake --install BUILD --strip` (make install): each installed host
# program gets its debug information apart, as the package's programs
# have none: copied from the build's unstripped program into
# bin/.debug/PROGRAM.debug beside it, and named in the installed program
# (.gnu_debuglink), where gdb looks for it. A daily check then reads only
# the stripped program; read-ahead no longer pulls the debug information in.
#
#   cmake -DBUILD=build [-DPREFIX=...] -P packaging/debug_apart.cmake
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
load_cache(${BUILD} READ_WITH_PREFIX cache_ CMAKE_INSTALL_PREFIX CMAKE_OBJCOPY CMAKE_INSTALL_BINDIR)
if(NOT PREFIX)
  set(PREFIX ${cache_CMAKE_INSTALL_PREFIX})
endif()
if(NOT cache_CMAKE_INSTALL_BINDIR)
  set(cache_CMAKE_INSTALL_BINDIR bin)
endif()
set(bin "$ENV{DESTDIR}${PREFIX}/${cache_CMAKE_INSTALL_BINDIR}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()
file(GLOB built RELATIVE ${BUILD}/bin ${BUILD}/bin/*)
file(MAKE_DIRECTORY ${bin}/.debug)
foreach(program ${built})
  if(NOT EXISTS ${bin}/${program} OR IS_DIRECTORY ${bin}/${program})
    continue()
  endif()
  set(debug ${bin}/.debug/${program}.debug)
  run(${cache_CMAKE_OBJCOPY} --only-keep-debug ${BUILD}/bin/${program} ${debug})
  file(CHMOD ${debug} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(${cache_CMAKE_OBJCOPY} --remove-section=.gnu_debuglink ${bin}/${program})
  run(${cache_CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} ${bin}/${program})
  message(STATUS "Debug information apart: ${debug}")
endforeach()
