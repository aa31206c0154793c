# SPDX-License-Identifier: MIT
# The front door: `make test` installs what is missing, builds from nothing
# and runs every test; `make demo` shows the tools at work on sample disks,
# after installing and building only what it needs.
BUILD ?= build
DEMO_BUILD ?= build-demo
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DIST_BUILD ?= build-dist
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs in `make test`.
FUZZ_SECONDS ?= 5

.PHONY: all deps configure build test test-main test-asan test-fuzz fuzz demo dos install bench dist clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Three stages, each of which fails the whole: the main build and its tests,
# the same host build under ASan and UBSan, and the fuzz targets for a
# bounded time (skipped, with a note, when clang is missing).
test:
	$(MAKE) test-main
	$(MAKE) test-asan
	$(MAKE) test-fuzz

# The package's tests need the package: `make dist` runs them.
test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE package

# Debug: ASan and UBSan over optimised code take five times as long to
# compile. The benchmarks are left out: no test runs them.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBOOTWARD_SANITIZE=ON -DBOOTWARD_DOS=OFF \
	  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-fuzz: deps
	@if ! command -v clang++ >/dev/null 2>&1; then echo "clang++ not found: fuzzing skipped"; exit 0; fi; \
	set -e; \
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBOOTWARD_FUZZ_SECONDS=$(FUZZ_SECONDS); \
	cmake --build $(FUZZ_BUILD) -j $(JOBS); \
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) $(FUZZ_CTEST_FLAGS)

# Longer fuzz runs with libFuzzer's figures shown: make fuzz FUZZ_SECONDS=300
fuzz:
	$(MAKE) test-fuzz FUZZ_SECONDS=$(if $(filter command line,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),180) \
	  FUZZ_CTEST_FLAGS=--verbose

# The demo builds its own light tree: only the host programs, and only the
# packages they need; it prints the story alone.
demo:
	@scripts/demo $(DEMO_BUILD)

# The programs, man pages, manual and DOS programs under PREFIX (else the
# configured prefix, /usr/local); DESTDIR is honoured as usual. The programs
# are installed stripped, as the package has them, their debug information
# apart in bin/.debug/ (packaging/debug_apart.cmake).
install: build
	cmake --install $(BUILD) --strip $(if $(PREFIX),--prefix $(PREFIX))
	cmake -DBUILD=$(BUILD) $(if $(PREFIX),-DPREFIX=$(PREFIX)) -P packaging/debug_apart.cmake

# By hand, never under `make test`: a full check's start-up cost against
# the commands it is measured by, then the same check on disks of every
# format and of 10 MiB to 2 TiB, and a boot path check of a GRUB-on-GPT disk
# against a secwatch check of it (BENCH_ROUNDS rounds, interleaved).
BENCH_ROUNDS ?= 200
bench: build
	@bench/compare-startup $(BUILD) $(BENCH_ROUNDS)
	@echo
	@bench/compare-formats $(BUILD) $(BENCH_ROUNDS)
	@echo
	@bench/compare-path $(BUILD) $(BENCH_ROUNDS)

# The release files in build-dist/dist/: the DOS zip and diskette image, the
# Debian package (checked by lintian), the source tarball and SHA256SUMS;
# then the package's own tests. A tree of its own, configured for /usr as the
# package installs, so that the man pages and the programs name the paths
# the package's files have; only what the release needs is built there (the
# package's install step does not build everything first).
dist:
	@scripts/install-deps dist
	cmake -S . -B $(DIST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
	cmake --build $(DIST_BUILD) -j $(JOBS) --target dist release_package_tests
	ctest --test-dir $(DIST_BUILD) --output-on-failure -L package

dos: configure
	cmake --build $(BUILD) -j $(JOBS) --target dos

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEMO_BUILD) $(DIST_BUILD)
