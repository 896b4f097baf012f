# Cross-building for Linux on 32-bit ARMv7 with hardware floating point (armhf) with Debian's cross compilers:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KESTAVON_CROSS_TRIPLE arm-linux-gnueabihf)
set(KESTAVON_MULTIARCH arm-linux-gnueabihf)
set(KESTAVON_MUSL_TRIPLE arm-linux-musleabihf)
set(KESTAVON_QEMU_NAME arm)
set(KESTAVON_DEB_ARCH armhf)
set(KESTAVON_RELEASE_ARCH armhf)
# GCC's note that it passes some arguments as GCC 7.1 began to on this
# processor concerns only code linked with objects of GCC 6 or older.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
