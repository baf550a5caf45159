# Thin wrapper over the CMake presets. Every target first installs the Debian packages it lacks.
PACKAGES := g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev libhwy-dev librandom123-dev \
  libcli11-dev nlohmann-json3-dev libfmt-dev gnuplot-nox libopenmpi-dev openmpi-bin \
  pybind11-dev python3-dev python3-numpy python3-pytest
SANITIZER_PACKAGES := clang-14 libclang-rt-14-dev
FORMAT_PACKAGES := clang-format
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := taps decoders soft_input
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

# Installs the packages named in $(1) that are missing; nothing when all are present.
define install
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi
endef

.PHONY: deps build run test sanitizer-build asan fuzz layers check format bench clean

deps:
	$(call install,$(PACKAGES))

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	./build/convsim

test: build
	ctest --preset release -j $(JOBS)

# One clang build with the sanitizers serves the tests and the libFuzzer targets.
sanitizer-build: deps
	$(call install,$(SANITIZER_PACKAGES))
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

asan: sanitizer-build
	ctest --preset asan -j $(JOBS)

# Each target runs for FUZZ_SECONDS on a working copy of its seed corpus.
fuzz: sanitizer-build
	@for t in $(FUZZ_TARGETS); do \
	  rm -rf build-asan/corpus/$$t && mkdir -p build-asan/corpus/$$t && cp tests/fuzz/corpus/$$t/* build-asan/corpus/$$t/; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  ./build-asan/tests/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-asan/corpus/$$t 2>build-asan/$$t.log \
	    || { tail -n 60 build-asan/$$t.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build-asan/$$t.log; \
	done

# No file may include one of a higher layer (code < simd < decoders < sim < driver).
layers:
	./scripts/check-layers.sh

check: layers test asan fuzz

format:
	$(call install,$(FORMAT_PACKAGES))
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Release build with the benchmarks, then one run of them (run nothing else heavy meanwhile).
bench: deps
	cmake --preset release -DCONVSIM_BUILD_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	./build/bench/convsim_bench

clean:
	rm -rf build build-debug build-asan
