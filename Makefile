# Quick start: `make demo` and `make test` (see README.md).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
BUILD_PACKAGE ?= build-package
FUZZ_SECONDS ?= 10
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
# Line tables are all the tests' reports need; full debug information and
# -O2 double the sanitizer builds' compile time.
LEAN_DEBUG = -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
SANITIZER_DEBUG = -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

.PHONY: all deps build package test test-default test-asan test-tsan test-fuzz test-package demo clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DTSL_ENV_OVERRIDES=ON $(LEAN_DEBUG) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The Debian packages, from a build that takes its trusted configuration
# only from itself and root's files: $(BUILD_PACKAGE)/packages/*.deb.
package: deps
	cmake -S . -B $(BUILD_PACKAGE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DTSL_BUILD_TESTS=OFF -DTSL_BUILD_BENCHMARKS=OFF -DTSL_ENV_OVERRIDES=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_PACKAGE) -j $(JOBS)
	cd $(BUILD_PACKAGE) && cpack -B packages >/dev/null && ls packages/*.deb

# Every test, in the plain build and in both sanitizer builds, the
# packages, then a bounded run of each fuzz target.
test: test-default test-package test-asan test-tsan test-fuzz

test-default: build
	scripts/run-tests.sh $(BUILD)

test-package: build package
	scripts/test-packages.sh $(BUILD_PACKAGE)/packages $(BUILD)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DTSL_ENV_OVERRIDES=ON -DTSL_SANITIZE_ADDRESS=ON $(SANITIZER_DEBUG) -DTSL_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	scripts/run-tests.sh $(BUILD_ASAN)

test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DTSL_ENV_OVERRIDES=ON -DTSL_SANITIZE_THREAD=ON $(SANITIZER_DEBUG) -DTSL_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	scripts/run-tests.sh $(BUILD_TSAN)

test-fuzz: deps
	scripts/run-fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_PACKAGE)
