# SPDX-License-Identifier: MIT
# The source tarball from git: cmake -DGIT=... -DSOURCE=... -DPREFIX=... -DOUTPUT=... -P
#
# It holds the last commit. Changes not yet committed are not in it, and
# are named so that a release is not made from a tree that differs from it.
if(NOT GIT OR NOT EXISTS ${SOURCE}/.git)
  message(FATAL_ERROR "the source tarball is made with git from a git checkout; ${SOURCE} is none")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git status failed in ${SOURCE}")
endif()
if(changed)
  message(WARNING "uncommitted changes are not in the source tarball:\n${changed}")
endif()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${GIT} -C ${SOURCE} archive --format=tar.gz --prefix=${PREFIX}
                        -o ${OUTPUT}.part HEAD
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "git archive failed in ${SOURCE}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
