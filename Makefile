# The two commands a newcomer needs: `make run` and `make test`.  Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test package format clean

all: build

deps:
	scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run.sh $(BUILD)/src/tavilorne-surface

test: build
	scripts/test-env.sh scripts/run-tests.sh $(BUILD)

# The Debian package, $(BUILD)/tavilorne-surface_VERSION_ARCH.deb.
package: build
	cd $(BUILD) && cpack

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	cd ui && npm run format --silent

clean:
	rm -rf $(BUILD)
