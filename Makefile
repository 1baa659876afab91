# Quick start: `make demo` and `make test` (see README.md).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 10
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test test-default test-asan test-tsan test-fuzz demo clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Every test, in the plain build and in both sanitizer builds, then a
# bounded run of each fuzz target.
test: test-default test-asan test-tsan test-fuzz

test-default: build
	scripts/run-tests.sh $(BUILD)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DTSL_SANITIZE_ADDRESS=ON -DTSL_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	scripts/run-tests.sh $(BUILD_ASAN)

test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DTSL_SANITIZE_THREAD=ON -DTSL_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	scripts/run-tests.sh $(BUILD_TSAN)

test-fuzz: deps
	scripts/run-fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
