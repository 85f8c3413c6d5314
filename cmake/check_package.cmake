# Run by CPack once it has made the Windows zip (CPACK_PACKAGE_FILES): the
# check's failure fails the packaging.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND bash ${CPACK_QUENBY_CHECK} ${package} ${CPACK_QUENBY_BITS} ${CPACK_QUENBY_EXPORTS}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${package} failed its check")
  endif()
endforeach()
