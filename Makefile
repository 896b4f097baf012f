# The README's commands. `make run` builds kestavon alone and runs it once
# from a CGI directory under the build tree; `make test` builds everything
# and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
CGI_BIN := $(abspath $(BUILD))/cgi-bin
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build run test clean serve bench

all: build

deps:
	@tools/install-deps

# CMake's own progress goes to $(BUILD)/configure.log (shown whole when it
# fails); the project's summary (the lines of "-- kestavon") is shown, and
# every warning, which CMake writes to standard error.
configure: deps
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) -DKESTAVON_WERROR=$(WERROR) $(CMAKE_FLAGS) > $(BUILD)/configure.log || \
	  { cat $(BUILD)/configure.log; exit 1; }
	@grep '^-- kestavon' $(BUILD)/configure.log || true

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone: the example configuration's page head, with a pelko.cfg
# that names a copy of the example lines file; run from another directory,
# as a server would.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kestavon
	@mkdir -p $(CGI_BIN)
	@cp $(BUILD)/kestavon $(CGI_BIN)/kestavon
	@cp examples/lines.txt $(abspath $(BUILD))/lines.txt
	@{ printf '%s\r\n' "$(abspath $(BUILD))/lines.txt"; sed -n 2p examples/pelko.cfg; } > $(CGI_BIN)/pelko.cfg
	@cd / && $(CGI_BIN)/kestavon

# CTEST_ARGS passes more to ctest, e.g. CTEST_ARGS="-LE servers" to leave
# out the tests labelled servers.
CTEST_ARGS ?=
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Each fuzz target for FUZZ_SECONDS seconds, built with clang in build-fuzz;
# prints the executions and any crash.
FUZZ_SECONDS ?= 60
FUZZ_DEPS := clang libclang-rt-14-dev
.PHONY: fuzz
fuzz:
	@tools/install-deps --for "fuzzing with clang and libFuzzer" $(FUZZ_DEPS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) WERROR=$(WERROR) JOBS=$(JOBS) tools/fuzz

# The cost of a request against the floor and the alternatives, at every
# file size: writes bench/results.md and bench/results.png (minutes; not in CI).
bench: build
	@bench/run $(BUILD)

# lighttpd runs kestavon as a CGI program on 127.0.0.1:$(SERVE_PORT), Apache
# (when installed) serves the example page with Server-Side Includes on the
# next port; Ctrl-C stops them. tools/serve imports the servers of
# tests/servers/ through PYTHONPATH, as the install tests do.
SERVE_PORT ?= 8080
serve: build
	@PYTHONPATH=$(CURDIR)/tests/servers PYTHONDONTWRITEBYTECODE=1 tools/serve --program $(BUILD)/kestavon --port $(SERVE_PORT)

# kestavon.exe for 64-bit Windows, cross-built with mingw-w64 in
# build-windows; `make windows-test` runs its tests under wine. Without wine
# (apt-get install wine64) those tests are skipped, or fail under CI=true.
WINDOWS_BUILD ?= build-windows
WINDOWS_DEPS := g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 googletest
.PHONY: windows windows-test
windows:
	@tools/install-deps --for "the build for Windows" $(WINDOWS_DEPS)
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DKESTAVON_WERROR=$(WERROR) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target kestavon

# The unit tests built for Windows, then the process tests of kestavon.exe,
# which a build for Linux in $(WINTEST_BUILD) runs.
WINTEST_BUILD ?= build-wintest
WINE_DEPS := wine64 wine
# wine is installed before the Windows build is configured, which looks for it.
windows-test:
	@tools/install-deps --for "the tests of the Windows build under wine" $(WINE_DEPS)
	@$(MAKE) windows
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B $(WINTEST_BUILD) -DKESTAVON_WERROR=$(WERROR) \
	  -DKESTAVON_WINDOWS_PROGRAM=$(abspath $(WINDOWS_BUILD))/kestavon.exe >/dev/null
	@cmake --build $(WINTEST_BUILD) -j $(JOBS) --target kestavon_windows_process_tests
	@cd $(WINTEST_BUILD) && ctest --output-on-failure -j $(JOBS) -L windows

# The program and the unit tests cross-built for Linux on each processor of
# CROSS_ARCHS in build-ARCH, with Debian's cross compilers and its musl for
# that processor (cmake/linux-ARCH.cmake). `make cross-test` runs their unit
# tests under qemu-user (`make cross-test-ARCH`: one processor's build and
# unit tests), then the process tests of each program under qemu-user from a
# build for this machine in $(EMULATED_BUILD) (`make emulated-test`, once
# every processor's build is there).
CROSS_ARCHS := aarch64 armhf i386
CROSS_DEPS := qemu-user-static googletest libgumbo-dev nlohmann-json3-dev pkg-config \
  g++-aarch64-linux-gnu musl-dev:arm64 libgumbo-dev:arm64 libstdc++6:arm64 \
  g++-arm-linux-gnueabihf musl-dev:armhf libgumbo-dev:armhf libstdc++6:armhf \
  g++-i686-linux-gnu musl-dev:i386 libgumbo-dev:i386 libstdc++6:i386
EMULATED_BUILD ?= build-emulated
.PHONY: cross cross-deps cross-test emulated-test $(CROSS_ARCHS:%=cross-%) $(CROSS_ARCHS:%=cross-test-%)
cross: $(CROSS_ARCHS:%=cross-%)
cross-deps:
	@tools/install-deps --for "the builds for other processors and their tests under qemu-user" $(CROSS_DEPS)
$(CROSS_ARCHS:%=cross-%): cross-%: cross-deps
	@cmake -S . -B build-$* -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-$*.cmake \
	  -DKESTAVON_WERROR=$(WERROR) >/dev/null
	@cmake --build build-$* -j $(JOBS)
$(CROSS_ARCHS:%=cross-test-%): cross-test-%: cross-%
	@cd build-$* && ctest --output-on-failure -j $(JOBS)
cross-test: $(CROSS_ARCHS:%=cross-test-%)
	@$(MAKE) emulated-test
emulated-test:
	@cmake -S . -B $(EMULATED_BUILD) -DKESTAVON_WERROR=$(WERROR) \
	  "-DKESTAVON_EMULATED_PROGRAMS=$(foreach a,$(CROSS_ARCHS),$(a)=$(CURDIR)/build-$(a)/kestavon;)" >/dev/null
	@cmake --build $(EMULATED_BUILD) -j $(JOBS) --target kestavon $(CROSS_ARCHS:%=kestavon_%_process_tests)
	@cd $(EMULATED_BUILD) && ctest --output-on-failure -j $(JOBS) -L cross

# The release files of the checked-out commit in dist/ (tools/dist): the
# program for Linux on this machine's processor and each of CROSS_ARCHS (its
# Debian name from cmake/linux-ARCH.cmake) and for Windows, a
# Debian package per Linux processor, the source tarball and SHA256SUMS.
# `make reproducible-check` builds them twice, in two folders at two times
# and under two umasks, compares the checksums and leaves them in dist/;
# `make package-check` then checks the packages and the image there
# (tools/check-packages: lintian, an install into a root of a minimal
# Debian's packages, skopeo).
.PHONY: dist reproducible-check package-check
dist: cross-deps
	@tools/install-deps --for "the release's build for Windows" $(WINDOWS_DEPS)
	@JOBS=$(JOBS) tools/dist dist build-dist
reproducible-check: cross-deps
	@tools/install-deps --for "the release's build for Windows" $(WINDOWS_DEPS)
	@JOBS=$(JOBS) tools/reproducible-check
PACKAGE_CHECK_DEPS := lintian skopeo
package-check:
	@tools/install-deps --for "the checks of the release's packages and image" $(PACKAGE_CHECK_DEPS)
	@tools/check-packages dist

# The sources' form (tools/lint): clang-format (.clang-format) on every C and
# C++ file git tracks, and clang-tidy (.clang-tidy) on the program's and the
# tool's sources, with the compile commands of a build configured with clang
# in build-lint; prints what either finds, and fails when it finds anything.
LINT_DEPS := clang clang-tidy-14 clang-format-14
.PHONY: lint
lint:
	@tools/install-deps --for "the checks of the sources' form" $(LINT_DEPS)
	@JOBS=$(JOBS) tools/lint

# What every target above installs, in one go; EXTRA_DEPS adds more. CI
# installs it all first, so that its steps, run side by side, install nothing.
EXTRA_DEPS ?=
.PHONY: deps-all
deps-all:
	@tools/install-deps --for "every build and test" $(FUZZ_DEPS) $(WINDOWS_DEPS) $(WINE_DEPS) \
	  $(CROSS_DEPS) $(PACKAGE_CHECK_DEPS) $(LINT_DEPS) $(EXTRA_DEPS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(WINDOWS_BUILD) $(WINTEST_BUILD) \
	  $(CROSS_ARCHS:%=build-%) $(EMULATED_BUILD) dist build-dist build-ci build-lint
