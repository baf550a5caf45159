# Thin wrapper over the CMake presets. Every target first installs the Debian packages it lacks.
PACKAGES := g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev libhwy-dev librandom123-dev libcli11-dev nlohmann-json3-dev libfmt-dev gnuplot-nox
JOBS ?= $(shell nproc)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: deps build run test bench format clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	./build/convsim

test: build
	ctest --preset release -j $(JOBS)

# Release build with the benchmarks, then one run of them (run nothing else heavy meanwhile).
bench: deps
	cmake --preset release -DCONVSIM_BUILD_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	./build/bench/convsim_bench

clean:
	rm -rf build build-debug build-asan build-fuzz
