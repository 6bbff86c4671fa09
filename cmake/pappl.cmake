# PAPPL, which the printer application is built on: Debian's source package of
# PAPPL 1.3.1 with the patches in patches/pappl, built here as a static
# library and linked into the application, so that the system's libpappl is
# neither needed nor replaced. scripts/pappl-source.sh fetches and patches
# it; the download is kept in KESTREL_PAPPL_CACHE for every build of the
# checkout.
include(ExternalProject)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(KESTREL_PAPPL_VERSION 1.3.1)
set(KESTREL_PAPPL_CACHE "${PROJECT_SOURCE_DIR}/.cache/pappl" CACHE PATH
    "Where Debian's PAPPL source package is downloaded to, once for every build tree")

set(pappl_source "${PROJECT_BINARY_DIR}/pappl/source")
set(pappl_patches_dir "${PROJECT_SOURCE_DIR}/patches/pappl")
# The sanitizer builds instrument PAPPL too, so that a fault in it is found
# where it happens.
set(pappl_cflags "")
if(KESTREL_SANITIZE)
  set(pappl_cflags "-fsanitize=address -fno-omit-frame-pointer")
elseif(KESTREL_TSAN)
  set(pappl_cflags "-fsanitize=thread -fno-omit-frame-pointer")
endif()
file(GLOB pappl_patches CONFIGURE_DEPENDS "${pappl_patches_dir}/*.patch")
# PAPPL's own configure script, with every optional part required rather
# than left out when its library is missing, and Debian's paths.
ExternalProject_Add(pappl_build
  PREFIX "${PROJECT_BINARY_DIR}/pappl"
  SOURCE_DIR "${pappl_source}"
  BUILD_IN_SOURCE 1
  DOWNLOAD_COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/pappl-source.sh"
                   "${KESTREL_PAPPL_CACHE}" "${pappl_source}"
  UPDATE_COMMAND ""
  CONFIGURE_COMMAND ./configure --prefix=/usr --sysconfdir=/etc --localstatedir=/var
                    --with-papplsockdir=/run --disable-shared --with-dnssd=avahi
                    --with-tls=gnutls --enable-libjpeg --enable-libpng --enable-libusb
                    --enable-libpam "CC=${CMAKE_C_COMPILER}" "CFLAGS=${pappl_cflags}"
  BUILD_COMMAND $(MAKE) -C pappl libpappl.a
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${pappl_source}/pappl/libpappl.a"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
# The private functions the application calls, checked once the library is
# built.
set(pappl_private_header "${PROJECT_SOURCE_DIR}/src/printer_app/pappl_private.h")
ExternalProject_Add_Step(pappl_build check_private
  COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DLIBRARY=${pappl_source}/pappl/libpappl.a"
          "-DHEADER=${pappl_private_header}" "-DVERSION=${KESTREL_PAPPL_VERSION}"
          -P "${PROJECT_SOURCE_DIR}/cmake/check-pappl-symbols.cmake"
  DEPENDEES build
  DEPENDS "${pappl_private_header}" "${PROJECT_SOURCE_DIR}/cmake/check-pappl-symbols.cmake")
ExternalProject_Add_StepDependencies(pappl_build download
  "${PROJECT_SOURCE_DIR}/scripts/pappl-source.sh" "${pappl_patches_dir}/series" ${pappl_patches})

file(MAKE_DIRECTORY "${pappl_source}")
add_library(kestrel_pappl STATIC IMPORTED GLOBAL)
set_target_properties(kestrel_pappl PROPERTIES
  IMPORTED_LOCATION "${pappl_source}/pappl/libpappl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${pappl_source}")
add_dependencies(kestrel_pappl pappl_build)
pkg_check_modules(PAPPL_DEPS REQUIRED IMPORTED_TARGET
                  avahi-client libjpeg "libpng >= 1.6" "libusb-1.0 >= 1.0" "gnutls >= 3.0" zlib)
find_library(KESTREL_PAM_LIBRARY pam REQUIRED)
target_link_libraries(kestrel_pappl INTERFACE kestrel_cups PkgConfig::PAPPL_DEPS
                      ${KESTREL_PAM_LIBRARY} Threads::Threads m dl)
