# Cross-building for Linux on 64-bit ARM (arm64) with Debian's cross compilers:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KESTAVON_CROSS_TRIPLE aarch64-linux-gnu)
set(KESTAVON_MULTIARCH aarch64-linux-gnu)
set(KESTAVON_MUSL_TRIPLE aarch64-linux-musl)
set(KESTAVON_QEMU_NAME aarch64)
set(KESTAVON_DEB_ARCH arm64)
set(KESTAVON_RELEASE_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
