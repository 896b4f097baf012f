# Installing and packaging the program.
#
# `cmake --install BUILD --prefix P` puts kestavon into P/lib/cgi-bin/ (the
# CGI directory of Debian's web servers), the example files into
# P/share/doc/kestavon/examples/, the changelog and the copyright file into
# P/share/doc/kestavon/ and the manual page into P/share/man/man8/; the tool
# kestavon-lines into P/bin/ and its manual page into P/share/man/man1/.
#
# `cpack -G DEB` (run in BUILD) makes a Debian package of these under /usr,
# and of the package's own files: the configuration as the conffile
# /etc/kestavon/pelko.cfg, /usr/lib/cgi-bin/pelko.cfg a symbolic link to it
# (the program opens pelko.cfg beside itself, and follows the link), and the
# example lines file /usr/share/kestavon/lines.txt, from which postinst makes
# the lines file /etc/kestavon/lines.txt that pelko.cfg names, when it is
# missing. That file is the operator's: no conffile (dpkg would ask about
# it at each upgrade whose example changed), never replaced, taken by purge.
# The package also ships systemd units that run the program as a FastCGI
# application on /run/kestavon.sock, kestavon.socket and kestavon.service in
# /usr/lib/systemd/system, which no maintainer script enables.
# Directories are 0755 and files 0644 (0755 the programs), whatever the
# umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# On Linux the binaries installed are the release's, stripped, with their
# debug information in the release's own files (cmake/release.cmake).
if(WIN32)
  install(PROGRAMS ${KESTAVON_PROGRAM} DESTINATION lib/cgi-bin COMPONENT program)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
  install(PROGRAMS ${KESTAVON_RELEASE_kestavon} DESTINATION lib/cgi-bin RENAME kestavon
          COMPONENT program)
endif()
install(FILES examples/pelko.cfg examples/lines.txt examples/index.shtml
        DESTINATION share/doc/kestavon/examples COMPONENT program)

# kestavon_gzip(SOURCE NAME): SOURCE compressed as gzip -9n does (no name,
# no time stamp: the same bytes at every build) into
# ${CMAKE_BINARY_DIR}/gzip/NAME.gz, made by the target all; sets
# KESTAVON_GZIP to that file.
function(kestavon_gzip source name)
  set(out ${CMAKE_BINARY_DIR}/gzip/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gzip
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${out}
    DEPENDS ${source}
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(kestavon_gzip_${target} ALL DEPENDS ${out})
  set(KESTAVON_GZIP ${out} PARENT_SCOPE)
endfunction()

# The manual pages, compressed as Debian's are.
kestavon_gzip(${CMAKE_SOURCE_DIR}/doc/kestavon.8 kestavon.8)
install(FILES ${KESTAVON_GZIP} DESTINATION share/man/man8 COMPONENT program)
# The changelog, in Debian's form, and the copyright file, in its
# machine-readable form (DEP-5).
kestavon_gzip(${CMAKE_SOURCE_DIR}/cmake/deb/changelog changelog)
install(FILES ${KESTAVON_GZIP} ${CMAKE_SOURCE_DIR}/cmake/deb/copyright
        DESTINATION share/doc/kestavon COMPONENT program)
# The companion tool and its manual page, into bin/ and share/man/man1/.
if(TARGET kestavon-lines)
  install(PROGRAMS ${KESTAVON_RELEASE_kestavon_lines} DESTINATION bin RENAME kestavon-lines
          COMPONENT program)
  kestavon_gzip(${CMAKE_SOURCE_DIR}/doc/kestavon-lines.1 kestavon-lines.1)
  install(FILES ${KESTAVON_GZIP} DESTINATION share/man/man1 COMPONENT program)
endif()

set(KESTAVON_DEB_LINK ${CMAKE_BINARY_DIR}/deb/pelko.cfg)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
file(CREATE_LINK /etc/kestavon/pelko.cfg ${KESTAVON_DEB_LINK} SYMBOLIC)
install(FILES examples/pelko.cfg DESTINATION /etc/kestavon COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${KESTAVON_DEB_LINK} DESTINATION lib/cgi-bin COMPONENT package EXCLUDE_FROM_ALL)
install(FILES examples/lines.txt DESTINATION share/kestavon COMPONENT package EXCLUDE_FROM_ALL)
install(FILES cmake/systemd/kestavon.socket cmake/systemd/kestavon.service
        DESTINATION lib/systemd/system COMPONENT package EXCLUDE_FROM_ALL)
# lintian's overrides, with their reasons. A static position-independent
# kestavon-lines (lines/CMakeLists.txt) is an ELF object of the type that
# libraries have, needing none, which lintian takes for a library that
# lacks the C library it needs.
if(KESTAVON_LINES_STATIC_PIE)
  set(KESTAVON_LINES_OVERRIDE "# It is a static position-independent executable, not a library: lintian
# takes an object of that type that needs no library for a library that
# lacks its own.
kestavon: shared-library-lacks-prerequisites [usr/bin/kestavon-lines]")
else()
  set(KESTAVON_LINES_OVERRIDE "kestavon: statically-linked-binary [usr/bin/kestavon-lines]")
endif()
configure_file(cmake/deb/lintian-overrides.in ${CMAKE_BINARY_DIR}/deb/lintian-overrides @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/deb/lintian-overrides DESTINATION share/lintian/overrides
        RENAME kestavon COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestavon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CGI program that shows one random line of a text file")
set(CPACK_PACKAGE_DESCRIPTION "kestavon prints an HTML fragment with one line, picked at random from a text
file, for pages to include with Server-Side Includes. It reads only the line
around one random byte of the file.")
# The project's maintainers, as its commits name them.
set(CPACK_PACKAGE_CONTACT "Seed b63e8fe9 maintainers <maintainers@users.noreply.c-seed-b63e8fe9.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's package is for its processor (cmake/linux-ARCH.cmake).
if(KESTAVON_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KESTAVON_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "apache2 | lighttpd | httpd-cgi")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/deb/preinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/postinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/canonical.cmake)
include(CPack)
