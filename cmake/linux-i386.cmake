# Cross-building for Linux on 32-bit x86 (i386) with Debian's cross compilers:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KESTAVON_CROSS_TRIPLE i686-linux-gnu)
set(KESTAVON_MULTIARCH i386-linux-gnu)
set(KESTAVON_MUSL_TRIPLE i386-linux-musl)
set(KESTAVON_QEMU_NAME i386)
set(KESTAVON_DEB_ARCH i386)
set(KESTAVON_RELEASE_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
