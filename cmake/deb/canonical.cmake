# Run by cpack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS,
# cmake/install.cmake): the package made again by dpkg-deb from its own
# contents, with the modes that do not depend on the umask of whoever built
# it (cpack's own folders, control files and archive members take that
# umask): every folder 0755; every file 0755 when it was executable at all,
# else 0644; owner and group root. dpkg-deb clamps the entries' time stamps
# to SOURCE_DATE_EPOCH when it is set, as cpack does.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND find ${tree} -type d -exec chmod 0755 {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND find ${tree} -type f -perm /0111 -exec chmod 0755 {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND find ${tree} -type f ! -perm /0111 -exec chmod 0644 {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
