# Installing and packaging the program.
#
# `cmake --install BUILD --prefix P` puts kestavon into P/lib/cgi-bin/ (the
# CGI directory of Debian's web servers), the example files into
# P/share/doc/kestavon/examples/ and the manual page into P/share/man/man8/;
# the tool kestavon-lines into P/bin/ and its manual page into
# P/share/man/man1/.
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
install(PROGRAMS ${KESTAVON_PROGRAM} DESTINATION lib/cgi-bin COMPONENT program)
install(FILES examples/pelko.cfg examples/lines.txt examples/index.shtml
        DESTINATION share/doc/kestavon/examples COMPONENT program)
install(FILES doc/kestavon.8 DESTINATION share/man/man8 COMPONENT program)
# The companion tool and its manual page, into bin/ and share/man/man1/.
if(TARGET kestavon-lines)
  install(TARGETS kestavon-lines RUNTIME DESTINATION bin COMPONENT program)
  install(FILES doc/kestavon-lines.1 DESTINATION share/man/man1 COMPONENT program)
  # The tool, unlike the static program, takes shared libraries: the
  # package depends on those that dpkg-shlibdeps finds it needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(KESTAVON_DEB_LINK ${CMAKE_BINARY_DIR}/deb/pelko.cfg)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
file(CREATE_LINK /etc/kestavon/pelko.cfg ${KESTAVON_DEB_LINK} SYMBOLIC)
install(FILES examples/pelko.cfg DESTINATION /etc/kestavon COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${KESTAVON_DEB_LINK} DESTINATION lib/cgi-bin COMPONENT package EXCLUDE_FROM_ALL)
install(FILES examples/lines.txt DESTINATION share/kestavon COMPONENT package EXCLUDE_FROM_ALL)
install(FILES cmake/systemd/kestavon.socket cmake/systemd/kestavon.service
        DESTINATION lib/systemd/system COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestavon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CGI program that shows one random line of a text file")
set(CPACK_PACKAGE_DESCRIPTION "kestavon prints an HTML fragment with one line, picked at random from a text
file, for pages to include with Server-Side Includes. It reads only the line
around one random byte of the file.")
set(CPACK_PACKAGE_CONTACT "Kestavon developers <kestavon@localhost>")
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
include(CPack)
