# The one entry point: `make test` builds everything and runs every test,
# `make demo` starts the console on the simulated bus, `make install` puts the
# programs on the PATH (PREFIX=/usr/local).
BUILD      := build
BUILD_ASAN := build-asan
BUILD_FUZZ := build-fuzz
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS       := $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

.PHONY: all deps build install test demo test-sanitize fuzz format format-check bench clean

all: build

deps:
	@scripts/ensure-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBUS_WERROR=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The programs into PREFIX/bin, the example files into
# PREFIX/share/mbus-console/examples; DESTDIR is put in front for packaging.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@BUS=$(BUS) NET=$(NET) scripts/demo.sh $(BUILD)

test-sanitize: deps
	cmake -S . -B $(BUILD_ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DMBUS_WERROR=ON -DMBUS_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# libFuzzer programs (clang); run one with e.g.
#   build-fuzz/fuzz/decode_fuzz -max_total_time=600 fuzz/corpus/decode
fuzz: deps
	CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBUS_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

bench: build
	@scripts/run-benchmarks.sh $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
