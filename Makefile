# The two commands a newcomer needs: `make run` and `make test`.  Both install what is missing first:
# `make run` (and `build`, `debug`, `package`) what building and running need, `make test` the test
# tool chain as well.
BUILD ?= build
DEBUG_BUILD ?= build-debug
JOBS ?= $(shell nproc)

.PHONY: all deps build debug run test package format clean

all: build

# Set for `test`, and so for every target it depends on: one run of deps.sh installs both sets.
DEPS_FLAGS ?=

deps:
	scripts/deps.sh $(DEPS_FLAGS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every build type must link and pass its tests; the tests run in a Debug build too.  After `build`,
# as both builds write the user interface into ui/dist.
debug: build
	cmake -S . -B $(DEBUG_BUILD) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(DEBUG_BUILD) -j $(JOBS)

# Only the program: the tests' targets need the test tool chain, which `make run` does not install.
run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target tavilorne-surface
	scripts/run.sh $(BUILD)/src/tavilorne-surface

test: DEPS_FLAGS = --test
test: build debug
	TAVILORNE_PIPEWIRE_TONE=$(abspath $(BUILD))/tests/desktop/pipewire-tone \
	  scripts/test-env.sh scripts/run-tests.sh $(BUILD) $(DEBUG_BUILD)

# The Debian package, $(BUILD)/tavilorne-surface_VERSION_ARCH.deb.
package: build
	cd $(BUILD) && cpack

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	cd ui && ../scripts/with-node.sh npm run format --silent

clean:
	rm -rf $(BUILD) $(DEBUG_BUILD)
