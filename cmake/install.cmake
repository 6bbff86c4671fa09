# Where kestrel goes on `cmake --install`: the filter into CUPS's filter
# directory, the PPD into a model directory that cups-driverd searches, the
# printer application with its document renderer and its systemd unit, the
# documents beside them. kestrel-preview installs from tools/preview.
include(GNUInstallDirs)

# The application finds its PPD and renderer, and the unit finds the
# application, where the build's prefix puts them: an install elsewhere would
# leave them apart.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(FATAL_ERROR \"This build was configured for the prefix ${CMAKE_INSTALL_PREFIX}, where \"
                        \"the printer application looks for its files; configure it with \"
                        \"-DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} to install there\")
  endif()")

# CUPS looks for filters only in its own ServerBin, whatever the install prefix,
# so the filter directory is CUPS's, not one under the prefix.
if(NOT DEFINED CACHE{KESTREL_CUPS_SERVERBIN})
  find_program(KESTREL_CUPS_CONFIG cups-config)
  if(NOT KESTREL_CUPS_CONFIG)
    message(FATAL_ERROR "cups-config not found: install libcups2-dev or set KESTREL_CUPS_SERVERBIN")
  endif()
  execute_process(COMMAND "${KESTREL_CUPS_CONFIG}" --serverbin
                  OUTPUT_VARIABLE kestrel_serverbin OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE kestrel_serverbin_status)
  if(NOT kestrel_serverbin_status EQUAL 0 OR kestrel_serverbin STREQUAL "")
    message(FATAL_ERROR "cups-config --serverbin failed: set KESTREL_CUPS_SERVERBIN")
  endif()
  set(KESTREL_CUPS_SERVERBIN "${kestrel_serverbin}" CACHE PATH
      "CUPS's ServerBin directory; kestrelfilter installs into its filter/ directory")
endif()

# Debian's PPD location for driver packages: cups-driverd lists every PPD under
# /usr/share/ppd (and /usr/local/share/ppd) as a model for `lpadmin -m`.
set(KESTREL_PPD_DIR "${CMAKE_INSTALL_DATADIR}/ppd/kestrel" CACHE STRING
    "Directory of the installed PPD, relative to the install prefix")
set(KESTREL_PACKAGE_NAME printer-driver-kestrel)
set(KESTREL_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/${KESTREL_PACKAGE_NAME}")

# CUPS runs only filters owned by root and not writable by group or others.
install(TARGETS kestrelfilter RUNTIME DESTINATION "${KESTREL_CUPS_SERVERBIN}/filter"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE)
install(FILES ppd/kestrel-tk51.ppd DESTINATION "${KESTREL_PPD_DIR}")
install(FILES README.md DESTINATION "${KESTREL_DOC_DIR}")
# Debian's name for a package's licence file.
install(FILES LICENSE DESTINATION "${KESTREL_DOC_DIR}" RENAME copyright)

# The printer application, and the renderer it starts for each PDF, PNG or
# JPEG document, which hands PDF documents to the PDF renderer beside it.
install(TARGETS kestrel-printer-app RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS kestrel-render kestrel-render-pdf
        RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/kestrel")
# Its systemd unit, where systemd looks for the units of /usr and /usr/local.
set(KESTREL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory of the printer application's systemd unit, relative to the install prefix")
set(KESTREL_FULL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(KESTREL_FULL_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${KESTREL_DOC_DIR}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/systemd/kestrel-printer-app.service.in"
               "${PROJECT_BINARY_DIR}/packaging/kestrel-printer-app.service" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/kestrel-printer-app.service"
        DESTINATION "${KESTREL_SYSTEMD_UNIT_DIR}")

install(CODE "set(KESTREL_INSTALL_LOG_PATH \"${KESTREL_LOG_PATH}\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install_log.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")
