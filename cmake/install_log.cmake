# Part of `cmake --install`: under cupsd the filter runs as lp, which cannot
# create files in the root-owned log directory, so an install into the running
# system makes the filter's log file lp's, readable by group adm (as CUPS keeps
# its own logs), mode 0640, whether or not it existed: a log left behind by a
# run as root becomes lp's again. Staged installs (DESTDIR, packaging, other
# prefixes) leave that to the package's postinst.
set(log "${KESTREL_INSTALL_LOG_PATH}")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Not creating the log file ${log}: DESTDIR is set")
  return()
endif()
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  message(STATUS "Not creating the log file ${log}: ${CMAKE_INSTALL_PREFIX} is not a system prefix")
  return()
endif()

# A link in its place would hand its target to lp.
if(IS_SYMLINK "${log}")
  file(REMOVE "${log}")
endif()
if(EXISTS "${log}")
  execute_process(COMMAND chown lp:adm "${log}"
                  RESULT_VARIABLE status ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    execute_process(COMMAND chmod 0640 "${log}" RESULT_VARIABLE status ERROR_VARIABLE error
                    ERROR_STRIP_TRAILING_WHITESPACE)
  endif()
else()
  get_filename_component(log_dir "${log}" DIRECTORY)
  file(MAKE_DIRECTORY "${log_dir}")
  execute_process(COMMAND install -o lp -g adm -m 0640 /dev/null "${log}"
                  RESULT_VARIABLE status ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE)
endif()
if(status EQUAL 0)
  message(STATUS "Log file ${log}: owned by lp:adm, mode 0640")
else()
  message(WARNING "Could not make the log file ${log} lp's (${error}); "
                  "the filter will not log under cupsd until it is")
endif()
