# SPDX-License-Identifier: MIT
# SHA256SUMS for the release files: cmake -DFOLDER=... -DFILES=a|b|... -P
#
# In the format of sha256sum, so that `sha256sum -c SHA256SUMS` checks them;
# the file list with the sizes is shown.
string(REPLACE "|" ";" files "${FILES}")
set(sums "")
foreach(file ${files})
  if(NOT EXISTS ${FOLDER}/${file})
    message(FATAL_ERROR "release file missing: ${FOLDER}/${file}")
  endif()
  file(SHA256 ${FOLDER}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
  file(SIZE ${FOLDER}/${file} size)
  message(STATUS "${file}: ${size} bytes")
endforeach()
file(WRITE ${FOLDER}/SHA256SUMS.part "${sums}")
file(RENAME ${FOLDER}/SHA256SUMS.part ${FOLDER}/SHA256SUMS)
message(STATUS "SHA256SUMS written in ${FOLDER}")
