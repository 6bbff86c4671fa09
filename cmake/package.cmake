# The Debian package of the driver, built by `cpack` from a build tree: the
# filter, the PPD, the printer application with its renderer and systemd
# unit, kestrel-preview, the README and the licence, laid out as the install
# rules say, with maintainer scripts that make the filter's log and look
# after the service.
set(kestrel_debian_dir "${PROJECT_BINARY_DIR}/packaging/debian")
set(KESTREL_SERVICE kestrel-printer-app.service)
set(KESTREL_APP_STATE_DIR /var/lib/kestrel-printer-app)
foreach(script postinst prerm postrm)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in"
                 "${kestrel_debian_dir}/${script}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# A build whose filter logs anywhere else (a test build), or whose printer
# application looks for its files under another prefix, makes no package.
set(KESTREL_PACKAGE_LOG_PATH "${KESTREL_LOG_PATH}")
set(KESTREL_PACKAGE_BUILD_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/package_check.cmake.in"
               "${PROJECT_BINARY_DIR}/packaging/package_check.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/packaging/package_check.cmake")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KESTREL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "the kestrel developers")
set(CPACK_PACKAGE_CONTACT "the kestrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "CUPS driver and IPP Everywhere printer application for the QRVN TK51")
set(CPACK_PACKAGE_DESCRIPTION "kestrelfilter turns 8-bit grey CUPS raster into the ESC/POS stream of the
QRVN TK51 receipt and label printer (203 dpi), with the printer's PPD.
kestrel-printer-app drives the same printer as an IPP Everywhere printer
(PWG and Apple raster, PDF, PNG, JPEG) for CUPS's driverless queues, phones
and other systems, with web pages for its settings; its systemd unit runs it
as a service. kestrel-preview lists a printer stream and draws it as a PNG.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_INSTALL_PREFIX /usr)
# The filter's directory is absolute (CUPS's ServerBin): stage through DESTDIR
# so that nothing lands in the building machine's own directories.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pdftopdf and gstoraster rasterise jobs for the filter; the log's directory
# comes with cupsd.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-daemon, cups-filters, ghostscript")
# The printer application announces its printers through avahi, and finds
# network printers with it for its Add Printer page.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${kestrel_debian_dir}/postinst;${kestrel_debian_dir}/prerm;${kestrel_debian_dir}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
