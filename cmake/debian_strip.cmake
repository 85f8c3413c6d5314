# Run by CPack once it has installed the Debian package's files, stripped,
# and before it packs them (CPACK_PRE_BUILD_SCRIPTS): takes the .comment and
# .note sections out of every ELF file, as dh_strip does. (.comment is the
# compilers' names, .note an empty section some objects carry; the build ID
# is in .note.gnu.build-id, which stays.)
file(GLOB_RECURSE files LIST_DIRECTORIES false
  ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/*)
foreach(f IN LISTS files)
  if(IS_SYMLINK ${f})
    continue()
  endif()
  file(READ ${f} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_QUENBY_OBJCOPY} --remove-section=.comment --remove-section=.note ${f}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CPACK_QUENBY_OBJCOPY} could not take .comment and .note out of ${f}")
    endif()
  endif()
endforeach()
