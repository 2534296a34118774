# Run by CPack on the staged files before it packs them: what Debian's
# policy asks of a package beyond what the install rules put in place.
# CPack's settings (CPackConfig.cmake) are the variables here.

if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "A Debian package installs under /usr, not under "
        "${CPACK_PACKAGING_INSTALL_PREFIX}: configure with -DCMAKE_INSTALL_PREFIX=/usr "
        "(scripts/package does).")
endif()
set(usr "${CPACK_TEMPORARY_DIRECTORY}/usr")

# Every ELF file is stripped, whichever rule installed it, and loses the
# compiler's .comment note as under Debian's own tools.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND strip --strip-unneeded --remove-section=.comment "${file}"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()

# Man pages are gzipped at the highest level, without a name or time stamp.
file(GLOB_RECURSE man_pages LIST_DIRECTORIES false "${usr}/share/man/*")
list(FILTER man_pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS man_pages)
    execute_process(COMMAND gzip -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# A package that is its own upstream carries its changelog as changelog.gz,
# in Debian's format. Its time is SOURCE_DATE_EPOCH's where that is set.
string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
file(WRITE "${doc}/changelog"
    "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * Release ${CPACK_PACKAGE_VERSION}.\n"
    "\n"
    " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${now}\n")
execute_process(COMMAND gzip -9n "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)

# Whatever the install rules put under /etc is the administrator's to change:
# dpkg keeps such changes as conffiles, and purging removes the files.
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/etc/*")
if(etc_files)
    list(TRANSFORM etc_files PREPEND "/")
    list(JOIN etc_files "\n" conffiles)
    file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/conffiles" "${conffiles}\n")
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CPACK_TOPLEVEL_DIRECTORY}/conffiles")
endif()

# The package enables no systemd unit, but an administrator may have started
# one: removing the package stops it first, and systemd forgets the unit
# files after. Both only where systemd runs.
file(GLOB units LIST_DIRECTORIES false RELATIVE "${usr}/lib/systemd/system"
    "${usr}/lib/systemd/system/*")
if(units)
    list(JOIN units " " unit_list)
    file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/prerm"
        "#!/bin/sh\n"
        "set -e\n"
        "if [ -z \"\${DPKG_ROOT:-}\" ] && [ \"$1\" = remove ] && [ -d /run/systemd/system ]; then\n"
        "    deb-systemd-invoke stop ${unit_list} >/dev/null || true\n"
        "fi\n")
    file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/postrm"
        "#!/bin/sh\n"
        "set -e\n"
        "if [ -d /run/systemd/system ] && [ \"$1\" = remove ]; then\n"
        "    systemctl --system daemon-reload >/dev/null || true\n"
        "fi\n")
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
        "${CPACK_TOPLEVEL_DIRECTORY}/prerm" "${CPACK_TOPLEVEL_DIRECTORY}/postrm")
endif()
