# Run by CPack over the staged files before they are packed: CPACK_STRIP_FILES leaves the
# .comment and .note sections in, which Debian's own packages drop; strip them the same way.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_f ${_files})
  if(IS_SYMLINK ${_f})
    continue()
  endif()
  file(READ ${_f} _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_SNW_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${_f}
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "cannot strip ${_f}")
    endif()
  endif()
endforeach()
