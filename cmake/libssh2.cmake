# libssh2 1.11 or newer, as the target tarrow::libssh2: the system's when pkg-config finds
# one that new, otherwise the static build that scripts/setup (scripts/build_libssh2) makes
# from Debian's source package in build/deps/libssh2/install. Configure says which one it
# took and from where.
set(TARROW_LIBSSH2_PREFIX "${PROJECT_SOURCE_DIR}/build/deps/libssh2/install" CACHE PATH
    "Where scripts/setup installs the libssh2 it builds")

pkg_check_modules(SYSTEM_LIBSSH2 QUIET IMPORTED_TARGET libssh2>=1.11)
if(SYSTEM_LIBSSH2_FOUND)
  add_library(tarrow::libssh2 ALIAS PkgConfig::SYSTEM_LIBSSH2)
  set(TARROW_LIBSSH2_STATIC OFF CACHE INTERNAL "libssh2 is linked statically")
  message(STATUS "libssh2 ${SYSTEM_LIBSSH2_VERSION}: the system's (${SYSTEM_LIBSSH2_LINK_LIBRARIES})")
elseif(EXISTS "${TARROW_LIBSSH2_PREFIX}/lib/libssh2.a" AND EXISTS "${TARROW_LIBSSH2_PREFIX}/include/libssh2.h")
  file(STRINGS "${TARROW_LIBSSH2_PREFIX}/include/libssh2.h" version_line
       REGEX "^#define LIBSSH2_VERSION +\"[^\"]+\"")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" version "${version_line}")
  if(version VERSION_LESS 1.11)
    message(FATAL_ERROR "libssh2 in ${TARROW_LIBSSH2_PREFIX} is ${version}; 1.11 or newer is needed: run scripts/setup")
  endif()
  set(debian_version "")
  if(EXISTS "${TARROW_LIBSSH2_PREFIX}/debian-version")
    file(STRINGS "${TARROW_LIBSSH2_PREFIX}/debian-version" debian_version LIMIT_COUNT 1)
    set(debian_version " (Debian source package ${debian_version})")
  endif()
  find_package(ZLIB REQUIRED)
  add_library(tarrow_libssh2_static STATIC IMPORTED GLOBAL)
  set_target_properties(tarrow_libssh2_static PROPERTIES
    IMPORTED_LOCATION "${TARROW_LIBSSH2_PREFIX}/lib/libssh2.a"
    INTERFACE_INCLUDE_DIRECTORIES "${TARROW_LIBSSH2_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
  add_library(tarrow::libssh2 ALIAS tarrow_libssh2_static)
  set(TARROW_LIBSSH2_STATIC ON CACHE INTERNAL "libssh2 is linked statically")
  message(STATUS "libssh2 ${version}${debian_version}: built static by scripts/setup, from ${TARROW_LIBSSH2_PREFIX}")
else()
  message(FATAL_ERROR "libssh2 1.11 or newer not found: the system has none (pkg-config libssh2 >= 1.11) "
                      "and scripts/setup has not built one in ${TARROW_LIBSSH2_PREFIX}. Run scripts/setup.")
endif()
