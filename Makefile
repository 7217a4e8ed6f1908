# make        installs what is missing, builds both DLLs into dist/ and runs the demo under Wine
# make test   the same set-up, then every test: native unit tests, static checks, a short run
#             of each fuzzer, the JVM tests, the release archive, both DLLs under Wine
# make dist   the release archive dist/SigTestIntegrator-<version>-windows.zip of both DLLs
# make fuzz   the fuzzers for FUZZ_SECONDS each (default 300)
# make bench  the benchmarks of both DLLs under Wine, with a report of the figures
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
WINE  := scripts/with-wine.sh

FUZZ_SECONDS ?= 300

BENCH_FLAGS := --benchmark_repetitions=20 --benchmark_min_time=0.2 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

.PHONY: all demo deps dlls dist native fuzzers lint fuzz bench test clean

all: demo

deps:
	@scripts/install-deps.sh

build/win32/CMakeCache.txt build/win64/CMakeCache.txt: | deps
build/win32/CMakeCache.txt:
	cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DSIGTEST_DIST_DIR=$(CURDIR)/dist/win32 -DSIGTEST_BENCHMARK_SOURCE=$(CURDIR)/$$(scripts/get-benchmark-source.sh)
build/win64/CMakeCache.txt:
	cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  -DSIGTEST_DIST_DIR=$(CURDIR)/dist/win64 -DSIGTEST_BENCHMARK_SOURCE=$(CURDIR)/$$(scripts/get-benchmark-source.sh)
build/native/CMakeCache.txt: | deps
	cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
build/fuzz/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DSIGTEST_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

dlls: build/win32/CMakeCache.txt build/win64/CMakeCache.txt
	cmake --build build/win32 -j $(JOBS)
	cmake --build build/win64 -j $(JOBS)

dist: dlls
	scripts/make-release.sh

native: build/native/CMakeCache.txt
	cmake --build build/native -j $(JOBS)

fuzzers: build/fuzz/CMakeCache.txt
	cmake --build build/fuzz -j $(JOBS)

lint: native
	scripts/lint.sh build/native

fuzz: fuzzers
	for f in number_text write_registry; do \
	  build/fuzz/tests/fuzz/$${f}_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build/fuzz/tests/fuzz/corpus/$$f tests/fuzz/corpus/$$f || exit 1; \
	done

demo: dlls
	$(WINE) bash -c 'wine build/win32/tests/demo.exe && echo && wine build/win64/tests/demo.exe'

build/bench-native/CMakeCache.txt: | deps
	cmake -S . -B build/bench-native -DCMAKE_BUILD_TYPE=Release -DSIGTEST_SANITIZE=OFF

bench: dlls build/bench-native/CMakeCache.txt
	cmake --build build/bench-native -j $(JOBS) --target native_bench
	build/bench-native/bench/native_bench
	$(WINE) bash -c 'bench/run_bench.sh build/win32/bench/bench.exe build/bench/win32.json $(BENCH_FLAGS) && \
	  bench/run_bench.sh build/win64/bench/bench.exe build/bench/win64.json $(BENCH_FLAGS)'
	python3 bench/report.py build/bench/win32.json build/bench/win64.json

test: dlls native fuzzers lint dist
	ctest --test-dir build/native --output-on-failure
	ctest --test-dir build/fuzz --output-on-failure
	ctest --test-dir build/release --output-on-failure
	$(WINE) scripts/run-wine-tests.sh

clean:
	rm -rf build dist
