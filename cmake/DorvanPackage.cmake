# `make deb`: two Debian packages from one Release build, `dorvan` (the
# workbench and dorvan-cli, the menu entry) and `dorvan-gateway` (no Qt: the
# gateway, its files, the service unit and the deployment examples). Their
# library dependencies come from dpkg-shlibdeps; the gateway package adds the
# system user the service runs as and enables nothing.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorvan)
set(CPACK_PACKAGE_VENDOR "Dorvan")
set(CPACK_PACKAGE_CONTACT "Dorvan developers <dorvan@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL workbench gateway)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION database)

set(CPACK_DEBIAN_WORKBENCH_PACKAGE_NAME dorvan)
set(CPACK_COMPONENT_WORKBENCH_DESCRIPTION "Workbench for SQL Server databases reached through an HTTP gateway")
# libcurl, libmdb and libxlsxwriter are loaded at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_WORKBENCH_PACKAGE_DEPENDS "dorvan-gateway (= ${PROJECT_VERSION}), libcurl4, libmdb3, libxlsxwriter4")

set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME dorvan-gateway)
set(CPACK_COMPONENT_GATEWAY_DESCRIPTION "HTTP gateway between the Dorvan workbench and SQL Server, run as a service")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS "passwd")
# The ODBC driver that reaches SQL Server.
set(CPACK_DEBIAN_GATEWAY_PACKAGE_RECOMMENDS "tdsodbc")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/gateway-postinst ${CMAKE_BINARY_DIR}/packaging/gateway/postinst COPYONLY)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/gateway/postinst)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
