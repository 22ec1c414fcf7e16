# Reads the application's identity from the headers that the program itself is built
# with, so the build's copies cannot drift from what the running application says.
#
# Sets TARROW_PRODUCT_NAME, TARROW_VERSION, TARROW_PACKAGE_NAME, TARROW_DESCRIPTION
# (app/identity.hpp) and TARROW_APP_IDENTIFIER (src/lib/app_identity.hpp).

get_filename_component(_TARROW_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

function(_tarrow_header_string out file name)
  file(STRINGS ${file} lines REGEX "${name} = \"")
  list(LENGTH lines count)
  if(NOT count EQUAL 1 OR NOT lines MATCHES "${name} = \"([^\"]+)\"")
    message(FATAL_ERROR "${file}: expected one line `${name} = \"...\"`")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

macro(tarrow_read_identity)
  set(_tarrow_root ${_TARROW_SOURCE_ROOT})
  _tarrow_header_string(TARROW_PRODUCT_NAME ${_tarrow_root}/app/identity.hpp kProductName)
  _tarrow_header_string(TARROW_VERSION ${_tarrow_root}/app/identity.hpp kVersion)
  _tarrow_header_string(TARROW_PACKAGE_NAME ${_tarrow_root}/app/identity.hpp kPackageName)
  _tarrow_header_string(TARROW_DESCRIPTION ${_tarrow_root}/app/identity.hpp kDescription)
  _tarrow_header_string(TARROW_APP_IDENTIFIER ${_tarrow_root}/src/lib/app_identity.hpp kAppIdentifier)
  # A change of either header re-runs the configure step.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_tarrow_root}/app/identity.hpp ${_tarrow_root}/src/lib/app_identity.hpp)
endmacro()
