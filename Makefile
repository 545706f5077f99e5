# The set-up commands of the README: `make run` and `make test`.
# Each installs what is missing, configures (CMakePresets.json: release, asan,
# fuzz) and builds what it needs before it runs. A compiler launcher such as
# ccache is taken from the environment (CMAKE_CXX_COMPILER_LAUNCHER=ccache).

JOBS       ?= $(shell nproc)
# Tests run at once: at least 4, since the end-to-end tests mostly wait.
TEST_JOBS  ?= $(shell n=$(JOBS); [ $$n -lt 4 ] && n=4; echo $$n)
ARGS       ?= --sim
FUZZ_SECONDS ?= 3
# make soak-control: seeds of the trainer control simulator, each this many ride-hours.
SEEDS      ?= 1000
HOURS      ?= 10
FROM       ?= 1

# `make test` holds our code to no warnings; `make run` leaves the switch as it is.
TEST_FLAGS = -DSPOKEWIRE_WERROR=ON

.PHONY: run test setup setup-run build build-asan build-fuzz unit-tests asan-tests fuzz-smoke fuzz soak-control bench windows windows-tests clean

# Only the executable and what it links: no tests, and only the packages
# those need (a rider's machine gets no browser, Wine or cross compiler).
run: setup-run
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target spokewire
	./build/spokewire $(ARGS)

# Every pass of unit-tests, asan-tests, windows-tests and fuzz-smoke, with the
# builds after the first made while the tests before them run (scripts/test_all.sh).
test: setup
	MAKE="$(MAKE)" JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/test_all.sh

setup:
	@bash scripts/setup.sh test

setup-run:
	@bash scripts/setup.sh run

build: setup
	cmake --preset release $(TEST_FLAGS)
	cmake --build --preset release -j $(JOBS)

build-asan: setup
	cmake --preset asan $(TEST_FLAGS)
	cmake --build --preset asan -j $(JOBS)

build-fuzz: setup
	cmake --preset fuzz $(TEST_FLAGS)
	cmake --build --preset fuzz -j $(JOBS)

unit-tests: build
	ctest --preset release -j $(TEST_JOBS)

asan-tests: build-asan
	ctest --preset asan -j $(TEST_JOBS)

# build-windows/spokewire.exe and build-windows/spokewire-X.Y.Z-windows-x64.zip,
# cross-built with mingw-w64. The WinRT Bluetooth headers are fetched into the
# build tree first (scripts/fetch_winrt_headers.sh), so the build has them at hand.
windows: setup
	bash scripts/fetch_winrt_headers.sh build-windows/winrt
	cmake --preset windows $(TEST_FLAGS)
	cmake --build --preset windows -j $(JOBS) --target spokewire windows_zip

# The Windows unit tests and a part of the end-to-end suite, under Wine in a
# prefix of the build tree (build-windows/wine-prefix).
windows-tests: windows
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(TEST_JOBS)

# A few seconds per target from the fixed seed corpus; `make fuzz` runs longer.
fuzz-smoke: build-fuzz
	bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

fuzz: build-fuzz
	bash scripts/fuzz.sh build-fuzz 300

# More seeds of the trainer control simulator than make test runs (SEEDS,
# HOURS each, from seed FROM); a failing seed is printed with its events and
# replays with `build/tests/control_sim --seed S`.
# `make soak-control TRACE=FILE` plays a rider's trace instead (docs/trace.md).
soak-control: setup
	cmake --preset release $(TEST_FLAGS)
	cmake --build --preset release -j $(JOBS) --target control_sim
	./build/tests/control_sim $(if $(TRACE),--trace $(TRACE),--from $(FROM) --seeds $(SEEDS) --hours $(HOURS))

# Builds only what the benchmarks run, so that a fresh tree stays within the time budget.
bench: setup
	cmake --preset release -DSPOKEWIRE_BENCH=ON
	cmake --build --preset release -j $(JOBS) --target spokewire baseline_server fanout_client spokewire_microbench
	bash bench/run.sh build

clean:
	rm -rf build build-asan build-fuzz build-windows build-logs
