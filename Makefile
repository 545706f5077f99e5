# The two set-up commands of the README: `make run` and `make test`.
# Each installs what is missing, configures and builds before it runs.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
ARGS       ?= --sim
FUZZ_SECONDS ?= 3

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test setup build build-asan build-fuzz unit-tests asan-tests fuzz-smoke fuzz bench clean

run: build
	./$(BUILD)/src/spokewire $(ARGS)

test: unit-tests asan-tests fuzz-smoke

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSPOKEWIRE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-fuzz: setup
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPOKEWIRE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

unit-tests: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan-tests: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# A few seconds per target from the fixed seed corpus; `make fuzz` runs longer.
fuzz-smoke: build-fuzz
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz: build-fuzz
	bash scripts/fuzz.sh $(FUZZ_BUILD) 300

# Builds only what the benchmarks run, so that a fresh tree stays within the time budget.
bench: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSPOKEWIRE_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target spokewire baseline_server fanout_client spokewire_microbench
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
