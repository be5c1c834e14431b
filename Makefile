# The two commands a newcomer needs: `make run` and `make test`. Both install what is missing.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-asan test-tsan deb test-package bench fuzz format format-check \
        clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

run: build
	$(BUILD_DIR)/app/tarquel

test: build
	ctest --preset $(PRESET)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

test-tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

# The Debian package, in build/deb/ (docs/PACKAGING.md), and its install into a clean
# Debian 12 system (after make test, whose build gives the expected records; needs root).
deb:
	@scripts/install-deps.sh --deb
	scripts/build-deb.sh

test-package:
	@scripts/install-deps.sh --deb
	tests/package/install_test.sh

bench:
	@scripts/install-deps.sh --bench
	cmake --preset bench
	cmake --build --preset bench
	scripts/run-bench.sh build/bench docs/PERFORMANCE.md
	bench/serve-bench.sh build/bench

fuzz:
	@scripts/install-deps.sh --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

format:
	@scripts/install-deps.sh --format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming the lines, when a tracked C++ file is not as clang-format writes it.
format-check:
	@scripts/install-deps.sh --format
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
