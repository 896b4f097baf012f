# The shipped program, ${CMAKE_BINARY_DIR}/kestavon: on Linux a static musl
# binary built in its own build tree with the same compiler, or a static
# glibc one where musl is not installed; on Windows kestavon.exe, statically
# linked.
set(KESTAVON_PROGRAM ${CMAKE_BINARY_DIR}/kestavon${CMAKE_EXECUTABLE_SUFFIX})
# Debian's musl wrapper for the processor built for (musl-dev of that
# processor): a cross toolchain file names it (cmake/linux-cross.cmake); the
# native build looks for the one of its own processor.
if(NOT WIN32 AND NOT KESTAVON_MUSL_WRAPPER)
  string(REPLACE "-linux-gnu" "-linux-musl" KESTAVON_MUSL_TRIPLE "${CMAKE_LIBRARY_ARCHITECTURE}")
  set(KESTAVON_MUSL_WRAPPER /usr/bin/${KESTAVON_MUSL_TRIPLE}-gcc)
endif()
set(KESTAVON_MUSL_LAUNCHER ${CMAKE_SOURCE_DIR}/tools/musl-launcher ${KESTAVON_MUSL_WRAPPER})

if(WIN32)
  kestavon_add_program(kestavon)
  set_target_properties(kestavon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # A fixed image base below 4 GiB and no address randomisation: a report's
  # 8 hex digits are the address itself, as addr2line takes it.
  # No time stamp in the image's header: the same bytes at every build.
  target_link_options(kestavon PRIVATE -Wl,--image-base,0x400000 -Wl,--disable-dynamicbase
                      -Wl,--disable-high-entropy-va -Wl,--no-insert-timestamp)
elseif(EXISTS "${KESTAVON_MUSL_WRAPPER}" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "kestavon: static musl binary (through ${KESTAVON_MUSL_WRAPPER})")
  set(KESTAVON_PROGRAM_LIBC musl)
  # A cross build's program takes the same toolchain file.
  if(CMAKE_TOOLCHAIN_FILE)
    set(KESTAVON_MUSL_TOOLCHAIN -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  endif()
  include(ExternalProject)
  string(REPLACE ";" "|" KESTAVON_MUSL_LAUNCHER_ARG "${KESTAVON_MUSL_LAUNCHER}")
  ExternalProject_Add(kestavon_musl
    LIST_SEPARATOR |
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/musl
    CMAKE_ARGS
      -DKESTAVON_PROGRAM_ONLY=ON
      -DKESTAVON_WERROR=${KESTAVON_WERROR}
      -DCMAKE_BUILD_TYPE=Release
      ${KESTAVON_MUSL_TOOLCHAIN}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_CXX_COMPILER_LAUNCHER=${KESTAVON_MUSL_LAUNCHER_ARG}
      -DCMAKE_CXX_LINKER_LAUNCHER=${KESTAVON_MUSL_LAUNCHER_ARG}
      "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -g -DNDEBUG"
      # Code and read-only data in one segment, and no RELRO, which protects
      # nothing in a static binary that never makes it read-only but puts the
      # data after it on a page of its own: fewer pages to fault in at every
      # start. The data from the start of a page (cmake/program.ld), so that
      # a run's small data share one. No build id: the same source gives the
      # same bytes, and nothing reads one.
      -DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,noseparate-code,-z,norelro,--build-id=none,-T,${CMAKE_SOURCE_DIR}/cmake/program.ld
    # Its configure's progress in a log, shown when it fails.
    LOG_CONFIGURE ON
    LOG_OUTPUT_ON_FAILURE ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/kestavon ${KESTAVON_PROGRAM}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${KESTAVON_PROGRAM}
  )
  add_custom_target(kestavon ALL DEPENDS kestavon_musl)
else()
  message(WARNING "kestavon: musl not found (${KESTAVON_MUSL_WRAPPER}; apt-get install musl-tools): building a static glibc binary instead")
  set(KESTAVON_PROGRAM_LIBC glibc)
  kestavon_add_program(kestavon)
  set_target_properties(kestavon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
