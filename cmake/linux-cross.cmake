# What the toolchain files for Linux on other processors share: Debian's
# cross compilers for KESTAVON_CROSS_TRIPLE and their C library beside them,
# the shipped program linked against Debian's musl for the same processor
# (through its wrapper, KESTAVON_MUSL_WRAPPER), and every test executable run under qemu-user
# (Debian's qemu-user-static), started by name, so that nothing depends on
# binfmt_misc. Each toolchain file sets
#   CMAKE_SYSTEM_PROCESSOR   the processor, as uname -m names it
#   KESTAVON_CROSS_TRIPLE    the cross compilers' prefix, e.g. aarch64-linux-gnu
#   KESTAVON_MULTIARCH       Debian's folder for its libraries below /usr/lib
#   KESTAVON_MUSL_TRIPLE     musl's name for the processor, its wrapper's prefix
#   KESTAVON_QEMU_NAME       qemu-user's name for the processor
#   KESTAVON_DEB_ARCH        Debian's name for it
#   KESTAVON_RELEASE_ARCH    the release files' name for it (cmake/release.cmake)
# then includes this file, which stops there when KESTAVON_FACTS_ONLY is set
# (a build for this machine reading them: cmake/emulated-process-tests.cmake).
if(KESTAVON_FACTS_ONLY)
  return()
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KESTAVON_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KESTAVON_CROSS_TRIPLE}-g++)
# The cross C library, and Debian's packages for the processor
# (dpkg --add-architecture, then PACKAGE:ARCH), whose pkg-config files the
# search takes in place of this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTAVON_CROSS_TRIPLE} /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KESTAVON_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Header-only packages (nlohmann-json) are the same for every processor.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(KESTAVON_MUSL_WRAPPER /usr/bin/${KESTAVON_MUSL_TRIPLE}-gcc)
set(KESTAVON_QEMU /usr/bin/qemu-${KESTAVON_QEMU_NAME}-static)
# The tests link against the cross C library, whose loader and libraries
# qemu finds below the cross prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTAVON_QEMU} -L /usr/${KESTAVON_CROSS_TRIPLE})
