# Two Debian packages from the one source, as Debian splits a desktop
# program from a daemon, so that an exporter host needs no Qt: tarnwick (the
# "window" and "desktop" components) and tarnwick-probe (the "probe"
# component). Neither depends on the other. scripts/package builds both with
# the prefix /usr.

# The maker's facts, under the names ui/desktop gives them.
foreach(fact kProductName kCompanyName kProductDescription kMakerUrl)
    get_directory_property(${fact} DIRECTORY ${PROJECT_SOURCE_DIR}/ui/desktop DEFINITION ${fact})
endforeach()
string(REGEX REPLACE "^[a-z]+://([^/]+).*" "\\1" maker_domain "${kMakerUrl}")

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${kCompanyName} <tarnwick@${maker_domain}>")

# Each package carries the copyright file, in Debian's machine-readable
# format, in its own documentation folder.
configure_file(copyright.in copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick COMPONENT window)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick-probe COMPONENT probe)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window desktop probe)
# One package for each group, one for each component outside a group.
set(CPACK_COMPONENT_WINDOW_GROUP tarnwick)
set(CPACK_COMPONENT_DESKTOP_GROUP tarnwick)
set(CPACK_PACKAGE_VENDOR "${kCompanyName}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package's description begins with a summary of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

set(CPACK_DEBIAN_TARNWICK_PACKAGE_NAME tarnwick)
set(CPACK_DEBIAN_TARNWICK_DESCRIPTION [[
ICMP network device monitor for the desktop
Tarnwick watches network devices with ICMP echo requests. The desktop
program lists host names or addresses, pings each in turn and reports
every outcome in a result table and an activity log; device lists load
from and save to text files, and results export as CSV.
.
The command-line prober and Prometheus exporter are in tarnwick-probe.
]])
set(CPACK_DEBIAN_PROBE_PACKAGE_NAME tarnwick-probe)
set(CPACK_DEBIAN_PROBE_DESCRIPTION [[
ICMP prober and Prometheus exporter
tarnwick-probe pings many hosts at once from the command line, IPv4 and
IPv6, and writes every outcome as text, CSV or JSON Lines; with --listen
it serves its figures as Prometheus metrics. A systemd unit, installed
but not enabled, runs it so as a service over the hosts of
/etc/tarnwick/hosts.txt.
.
It needs no graphical libraries; the desktop program is in tarnwick.
]])

# The packages install where they were configured to, and scripts/package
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
