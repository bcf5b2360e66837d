# The desktop entry passes desktop-file-validate with no error and no hint; skipped
# when the validator (Debian package desktop-file-utils) is not installed.
# Usage: cmake -DENTRY=<file.desktop> -P desktop_entry_check.cmake
find_program(VALIDATOR desktop-file-validate)
if(NOT VALIDATOR)
  message("SKIPPED: desktop-file-validate is not installed")
  return()
endif()
execute_process(COMMAND ${VALIDATOR} ${ENTRY}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(STRIP "${output}" output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${ENTRY} (exit ${result}):\n${output}")
endif()
