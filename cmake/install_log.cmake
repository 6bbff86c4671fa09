# Part of `cmake --install`: under cupsd the filter runs as lp, which cannot
# create files in the root-owned log directory, so an install into the running
# system creates the filter's log file owned by lp. Staged installs (DESTDIR,
# packaging, other prefixes) leave that to the package's postinst.
set(log "${KESTREL_INSTALL_LOG_PATH}")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Not creating the log file ${log}: DESTDIR is set")
  return()
endif()
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  message(STATUS "Not creating the log file ${log}: ${CMAKE_INSTALL_PREFIX} is not a system prefix")
  return()
endif()
if(EXISTS "${log}")
  message(STATUS "Log file present: ${log}")
  return()
endif()

get_filename_component(log_dir "${log}" DIRECTORY)
file(MAKE_DIRECTORY "${log_dir}")
execute_process(COMMAND install -o lp -g lp -m 0644 /dev/null "${log}"
                RESULT_VARIABLE status ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE)
if(status EQUAL 0)
  message(STATUS "Created the log file ${log}, owned by lp")
else()
  message(WARNING "Could not create the log file ${log} owned by lp (${error}); "
                  "the filter will not log under cupsd until it exists")
endif()
