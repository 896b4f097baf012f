# The process tests of programs cross-built for other processors, built for
# this machine beside its own: for each ARCH=PROGRAM of
# KESTAVON_EMULATED_PROGRAMS, the tests kestavon_ARCH_process_tests (named
# ARCH.*, labelled cross) run PROGRAM under qemu-user, started by name
# (KESTAVON_EMULATOR), and read it with the cross build's binary tools.
# The system calls they act on are qemu's, which makes the program's one for
# one; the system-call budget is counted by qemu's own -strace. So do the
# Python tests of the cross build's kestavon-lines, where it lies beside the
# program.
function(kestavon_emulated_process_tests arch program)
  set(KESTAVON_FACTS_ONLY ON)
  include(${CMAKE_SOURCE_DIR}/cmake/linux-${arch}.cmake)
  set(qemu /usr/bin/qemu-${KESTAVON_QEMU_NAME}-static)
  kestavon_process_tests(kestavon_${arch}_process_tests
    process/process_test.cpp process/faults_test.cpp process/executable_path_test.cpp
    process/check_location_test.cpp process/configuration_kinds_test.cpp
    process/system_call_budget_test.cpp
    PROGRAM ${program}
    DEFINITIONS
      KESTAVON_EMULATOR="${qemu}"
      KESTAVON_BINUTILS_PREFIX="${KESTAVON_CROSS_TRIPLE}-"
      KESTAVON_PROGRAM_LIBC_musl
    TEST_PREFIX ${arch}.
    PROPERTIES LABELS cross)
  target_link_libraries(kestavon_${arch}_process_tests PRIVATE kestavon_core)
  # A 32-bit x86 program runs on this machine's own kernel too, where the
  # FastCGI suite holds it to the real seccomp filter that confines it.
  if(arch STREQUAL "i386" AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64")
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    # The cross build's program with the forbidden-call hook, beside it.
    get_filename_component(build ${program} DIRECTORY)
    set(hooked ${build}/tests/kestavon-forbidden-call)
    add_test(NAME i386.process.fastcgi
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tests/process/test_fastcgi.py)
    set_tests_properties(i386.process.fastcgi PROPERTIES
      ENVIRONMENT "PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/servers;PYTHONDONTWRITEBYTECODE=1;KESTAVON_PROGRAM=${program};KESTAVON_FORBIDDEN_CALL_PROGRAM=${hooked};KESTAVON_EXAMPLES=${CMAKE_SOURCE_DIR}/examples"
      LABELS cross
      SKIP_RETURN_CODE 77
      TIMEOUT 300)
    kestavon_port_block(i386.process.fastcgi)
  endif()
  # The Python tests of the cross build's kestavon-lines, beside its
  # program, under qemu-user (ARCH.lines.NAME, labelled cross), with this
  # build's program: a program the emulated tool starts runs natively, as
  # qemu-user starts no other processor's binary (no binfmt_misc).
  get_filename_component(folder ${program} DIRECTORY)
  if(EXISTS ${folder}/kestavon-lines AND TARGET kestavon-lines)
    kestavon_lines_python_tests(${arch}.lines ${folder}/kestavon-lines
                                ${folder}/kestavon-lines-paused ${qemu})
  endif()
endfunction()
foreach(pair IN LISTS KESTAVON_EMULATED_PROGRAMS)
  string(STRIP "${pair}" pair)
  if(pair STREQUAL "")
    continue()
  endif()
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 arch)
  list(GET parts 1 program)
  kestavon_emulated_process_tests(${arch} ${program})
endforeach()
