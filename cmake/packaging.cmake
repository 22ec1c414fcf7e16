# `cpack -G DEB` in a build folder makes <package>_<version>_<arch>.deb from the install
# rules (app/CMakeLists.txt). Its run-time dependencies are read off the executable's
# shared libraries by dpkg-shlibdeps, not listed here.
set(CPACK_PACKAGE_NAME ${TARROW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TARROW_PRODUCT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TARROW_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${TARROW_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARROW_PRODUCT_NAME} developers")
# The summary line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Moves files between this machine and remote servers over FTP, explicit FTPS
and SFTP, with saved sites, passwords in the desktop's secret store, SSH
host-key checking, two file panes and a transfer queue per session.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
