# The release binaries of a build for Linux, in ${CMAKE_BINARY_DIR}/release:
# the program and kestavon-lines, each stripped of its symbols, its debug
# information and the compilers' names (.comment), as NAME-VERSION-linux-ARCH, and that information in
# NAME-VERSION-linux-ARCH.debug beside it. The binary's .gnu_debuglink names
# that file (with its CRC-32), so that addr2line, gdb and objdump given the
# binary read it from the binary's folder, its .debug/ folder or
# /usr/lib/debug/ followed by the binary's folder. ARCH is the processor as
# the release names it: KESTAVON_RELEASE_ARCH of a cross build's toolchain
# file (cmake/linux-cross.cmake), else this machine's, as uname -m names it.
# The package (cmake/install.cmake) installs these binaries, so that the
# release's debug files serve its binaries too.
if(KESTAVON_RELEASE_ARCH)
  set(KESTAVON_ARCH ${KESTAVON_RELEASE_ARCH})
else()
  set(KESTAVON_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(KESTAVON_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)

# kestavon_release_binary(NAME FILE TARGET): the release files of FILE,
# which TARGET builds, as NAME-VERSION-linux-ARCH; sets KESTAVON_RELEASE_NAME
# (NAME with '-' as '_') to the stripped one's path.
function(kestavon_release_binary name file target)
  set(out ${KESTAVON_RELEASE_DIR}/${name}-${PROJECT_VERSION}-linux-${KESTAVON_ARCH})
  add_custom_command(OUTPUT ${out} ${out}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTAVON_RELEASE_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${out}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment
            --add-gnu-debuglink=${out}.debug ${file} ${out}
    DEPENDS ${file} ${target}
    VERBATIM)
  add_custom_target(${target}_release ALL DEPENDS ${out} ${out}.debug)
  string(REPLACE "-" "_" variable ${name})
  set(KESTAVON_RELEASE_${variable} ${out} PARENT_SCOPE)
endfunction()

kestavon_release_binary(kestavon ${KESTAVON_PROGRAM} kestavon)
if(TARGET kestavon-lines)
  kestavon_release_binary(kestavon-lines $<TARGET_FILE:kestavon-lines> kestavon-lines)
endif()
