# The two commands of the README, plus the benchmark and install targets.
# `make demo` and `make test` install missing Debian packages themselves (as root), configure,
# build, and leave the four programs in build/bin/. `make demo` installs only what building
# and the demo need and builds no tests (TESTS=OFF). `make test` and `make bench` also build
# zelfold-mpi (ZEL_MPI=ON); `make build MPI=ON` does too.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
ASAN_BUILD := build-asan
MPI ?= OFF
TESTS ?= ON
# Arguments of scripts/install-deps.sh: none installs what the build and the tests need.
DEPS :=

.PHONY: all deps build test test-plain test-asan demo clean

all: build

deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_MPI=$(MPI) -DZEL_TESTS=$(TESTS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: MPI = ON
test: build test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer. Leak checking
# is off: parse trees and section records live until exit by design.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_MPI=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

demo: DEPS = --build
demo: TESTS = OFF
demo: build
	@scripts/demo.sh $(BUILD)/bin

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz

# The fuzz targets of fuzz/ under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, in build-fuzz/): each runs FUZZ_SECONDS and its executions and findings are
# printed. `make test` replays their seed corpora in its own builds; this runs them anew.
FUZZ_SECONDS ?= 60
FUZZ_BUILD := build-fuzz

.PHONY: fuzz fuzz-deps

fuzz-deps: deps
	@scripts/install-deps.sh clang libclang-rt-14-dev

fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZEL_FUZZ=ON -DZEL_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target notation_fuzz resolution_fuzz input_fuzz format_fuzz
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The benchmark against NCO, CDO and ncdump (bench/README.md); never part of `make test`.
# `make bench SIZE=1500M` for the large input; SCRATCH and REPS pass through the environment.
SIZE ?= 400M

.PHONY: bench bench-deps

bench-deps:
	@scripts/install-deps.sh g++ libnetcdf-dev netcdf-bin nco cdo time

bench: MPI = ON
bench: build bench-deps
	SIZE=$(SIZE) bench/run.sh $(BUILD)/bin

# Installs the four programs, their manual pages and the sample description under
# $(DESTDIR)$(PREFIX) through CMake's install rules. CMake records every installed file,
# without DESTDIR, in $(BUILD)/install_manifest.txt; `make uninstall` removes exactly those
# files, under the same DESTDIR.
PREFIX ?= /usr/local

.PHONY: install uninstall

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "$(BUILD)/install_manifest.txt not found: nothing was installed from this build" >&2; exit 1; }
	while IFS= read -r file || [ -n "$$file" ]; do rm -f -- "$(DESTDIR)$$file"; done < $(BUILD)/install_manifest.txt
