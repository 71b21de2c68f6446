# The .deb of the native build (cpack): what cmake --install puts under /usr. The licence
# (SPDX Apache-2.0) is in the machine-readable copyright file of the docs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Torvane maintainers <maintainers@torvane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# shlibs for packages that link libtorvane.so.1, and ldconfig through a trigger.
configure_file(${CMAKE_SOURCE_DIR}/packaging/shlibs.in ${CMAKE_BINARY_DIR}/deb/shlibs @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/shlibs ${CMAKE_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Modbus RTU device-driver module for operator-panel hosts
libtorvane.so, the native build of the Torvane driver module, with its public
header, CMake package configuration and pkg-config file for native hosts, and
the tools torvane-scan (drives the module as a host does), torvane-sim (a
Modbus RTU slave on a pty) and torvane-line (a paced virtual serial line).")
include(CPack)
