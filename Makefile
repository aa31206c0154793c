# The front door: `make test` installs what is missing, builds from nothing
# and runs every test; `make demo` shows the tools at work on sample disks.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo dos clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)

dos: configure
	cmake --build $(BUILD) -j $(JOBS) --target dos

clean:
	rm -rf $(BUILD)
