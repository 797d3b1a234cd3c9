# Wrappers around the CMake presets. `make run` starts the studio, `make test` runs every test.
JOBS ?= $(shell nproc)

.PHONY: run test bench clean deps tsan

deps:
	@scripts/install-deps

build/build.ninja:
	cmake --preset ci

build-release/build.ninja:
	cmake --preset release

build-tsan/build.ninja:
	cmake --preset tsan

# The program and its window module only: tests and benchmarks are built by test and bench.
run: deps build-release/build.ninja
	cmake --build --preset release -j $(JOBS) --target zorvi
	./build-release/zorvi $(ARGS)

test: deps build/build.ninja
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)

tsan: deps build-tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps build-release/build.ninja
	cmake --build --preset release -j $(JOBS) --target zorvi_bench
	./build-release/zorvi_bench $(ARGS)

clean:
	rm -rf build build-release build-tsan build-dev
