# Run by CPack on the staged files before it packs them: what Debian's
# policy asks of a package beyond what the install rules put in place.
# CPack's settings (CPackConfig.cmake) are the variables here; each package
# is staged in a folder of its own.

if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "A Debian package installs under /usr, not under "
        "${CPACK_PACKAGING_INSTALL_PREFIX}: configure with -DCMAKE_INSTALL_PREFIX=/usr "
        "(scripts/package does).")
endif()

# Every ELF file is stripped, whichever rule installed it, and loses the
# compiler's .comment note as under Debian's own tools.
function(strip_binaries root)
    file(GLOB_RECURSE staged LIST_DIRECTORIES false "${root}/*")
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
endfunction()

# Man pages are gzipped at the highest level, without a name or time stamp.
function(compress_man_pages usr)
    file(GLOB_RECURSE man_pages LIST_DIRECTORIES false "${usr}/share/man/*")
    list(FILTER man_pages EXCLUDE REGEX "\\.gz$")
    foreach(page IN LISTS man_pages)
        execute_process(COMMAND gzip -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endfunction()

# A package that is its own upstream carries its changelog as changelog.gz,
# in Debian's format. Its time is SOURCE_DATE_EPOCH's where that is set.
function(write_changelog usr package)
    string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(doc "${usr}/share/doc/${package}")
    file(WRITE "${doc}/changelog"
        "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
        "\n"
        "  * Release ${CPACK_PACKAGE_VERSION}.\n"
        "\n"
        " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${now}\n")
    execute_process(COMMAND gzip -9n "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The control files of one package: conffiles for what it puts under /etc,
# which is the administrator's to change (dpkg keeps the changes, purging
# removes the files), and for its systemd units, which it enables none of,
# a prerm that stops one an administrator started and a postrm that makes
# systemd forget them. Both only where systemd runs.
function(write_control_files root control result)
    set(extra "")
    file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/etc/*")
    if(etc_files)
        list(TRANSFORM etc_files PREPEND "/")
        list(JOIN etc_files "\n" conffiles)
        file(WRITE "${control}/conffiles" "${conffiles}\n")
        list(APPEND extra "${control}/conffiles")
    endif()
    file(GLOB units LIST_DIRECTORIES false RELATIVE "${root}/usr/lib/systemd/system"
        "${root}/usr/lib/systemd/system/*")
    if(units)
        list(JOIN units " " unit_list)
        file(WRITE "${control}/prerm"
            "#!/bin/sh\n"
            "set -e\n"
            "if [ -z \"\${DPKG_ROOT:-}\" ] && [ \"$1\" = remove ] && [ -d /run/systemd/system ]; then\n"
            "    deb-systemd-invoke stop ${unit_list} >/dev/null || true\n"
            "fi\n")
        file(WRITE "${control}/postrm"
            "#!/bin/sh\n"
            "set -e\n"
            "if [ -d /run/systemd/system ] && [ \"$1\" = remove ]; then\n"
            "    systemctl --system daemon-reload >/dev/null || true\n"
            "fi\n")
        list(APPEND extra "${control}/prerm" "${control}/postrm")
    endif()
    set(${result} "${extra}" PARENT_SCOPE)
endfunction()

# One folder for each package, named after its group or its component.
file(GLOB packages LIST_DIRECTORIES true RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(name IN LISTS packages)
    string(TOUPPER "${name}" upper)
    set(root "${CPACK_TEMPORARY_DIRECTORY}/${name}")
    set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    if(NOT IS_DIRECTORY "${root}" OR NOT package)
        message(FATAL_ERROR "No Debian package is named for ${name}: set CPACK_DEBIAN_${upper}_PACKAGE_NAME.")
    endif()
    strip_binaries("${root}")
    compress_man_pages("${root}/usr")
    write_changelog("${root}/usr" "${package}")
    set(control "${CPACK_TOPLEVEL_DIRECTORY}/control-${name}")
    file(REMOVE_RECURSE "${control}")
    file(MAKE_DIRECTORY "${control}")
    write_control_files("${root}" "${control}" CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA)
endforeach()
