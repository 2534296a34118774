# One Debian package, tarnwick_VERSION_amd64.deb, of everything the install
# rules put in place; scripts/package builds it with the prefix /usr.

# The maker's facts, under the names ui/desktop gives them.
foreach(fact kProductName kCompanyName kProductDescription kMakerUrl)
    get_directory_property(${fact} DIRECTORY ${PROJECT_SOURCE_DIR}/ui/desktop DEFINITION ${fact})
endforeach()
string(REGEX REPLACE "^[a-z]+://([^/]+).*" "\\1" maker_domain "${kMakerUrl}")

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${kCompanyName} <tarnwick@${maker_domain}>")

# The copyright file, in Debian's machine-readable format.
configure_file(copyright.in copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME} COMPONENT program)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "${kCompanyName}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${kProductDescription}")
set(CPACK_PACKAGE_DESCRIPTION [[
Tarnwick watches network devices with ICMP echo requests. The desktop
program lists host names or addresses, pings each in turn and reports
every outcome in a result table and an activity log; device lists load
from and save to text files, and results export as CSV.

tarnwick-probe pings many hosts at once from the command line, IPv4 and
IPv6, and writes every outcome as text, CSV or JSON Lines; with --listen
it serves its figures as Prometheus metrics, and a systemd unit, installed
but not enabled, runs it so as a service.
]])
# The package installs where it was configured to, and scripts/package
# configures /usr: what the install rules computed from the prefix holds.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/DebianStaging.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${kMakerUrl}")
# The libraries the binaries link decide the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
