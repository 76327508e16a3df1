# `make` alone lists the targets. Each target first installs the Debian packages it needs, only
# those missing (cmake/install-deps.sh, one list per target); ORVIK_NO_DEPS=1 skips that step.
JOBS ?= $(shell nproc)
BUILD := build/default
RELEASE := build/release
TOOL := $(BUILD)/tools/orvik-ras
DEPS := bash cmake/install-deps.sh

PREFIX ?= /usr/local

.PHONY: help deps configure build run test browser configure-tool release-build check bench fuzz coverage efi install package format clean

help:
	@echo "make run       build the tool and the firmware image (nothing else), then run orvik-ras run"
	@echo "make test      build everything of the developer build (build/default) and run every test"
	@echo "make browser   the report's browser test alone (installs Chromium)"
	@echo "make check     what CI runs: the tests, the browser test, the tests under ASan+UBSan, the fuzzers"
	@echo "make fuzz      every fuzzer for FUZZ_SECONDS (default 60) each"
	@echo "make bench     the benchmarks, collected into bench/results.md"
	@echo "make coverage  the tests with coverage, build/coverage/coverage.html"
	@echo "make efi       the firmware image alone, build/default/orvik-ras.efi"
	@echo "make install   the optimised release build installed under PREFIX (default /usr/local)"
	@echo "make package   the optimised release build as a Debian package in build/release"
	@echo "make build     the developer build with the tests, without running them"
	@echo "make deps      every package any target needs"
	@echo "make format    clang-format every source in place"
	@echo "make clean     remove build/"
	@echo "JOBS=N sets the build's parallelism (default: every processor); ORVIK_NO_DEPS=1 skips the"
	@echo "package step for people who manage packages themselves."

deps:
	@$(DEPS)

# A developer tree first configured by `make run` leaves the tests and the Python package out, so
# configuring needs no test packages and does not look for Python (most of a configure's time);
# `make test` (or configure, build) turns them on in the same tree, with every package its tests
# use, Chromium for the report's browser test among them.
configure:
	@$(DEPS) run test browser
	@cmake --preset default -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_PYTHON=ON >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

configure-tool:
	@$(DEPS) run
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake --preset default >/dev/null; \
	  else cmake --preset default -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_PYTHON=OFF >/dev/null; fi

run: configure-tool
	@cmake --build --preset default -j $(JOBS) --target orvik-ras orvik-ras-efi
	@$(TOOL) run

test: build
	@ctest --preset default -j $(JOBS)

browser: build
	@$(DEPS) browser
	@ctest --preset default -j $(JOBS) -L browser

efi: configure-tool
	@cmake --build --preset default --target orvik-ras-efi -j $(JOBS)

# The installed and packaged tool is the optimised release build (build/release, no tests).
release-build:
	@$(DEPS) run package
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

install: release-build
	@cmake --install $(RELEASE) --prefix "$(PREFIX)"

package: release-build
	@$(DEPS) package
	@cd $(RELEASE) && cpack -G DEB

check:
	@$(DEPS) run test browser check
	@$(MAKE) --no-print-directory test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)
	@bash cmake/run-fuzzers.sh build/asan/fuzz 30

bench:
	@$(DEPS) run bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@bash bench/run.sh build/bench/bench bench/results.md

fuzz:
	@$(DEPS) run test fuzz
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@bash cmake/run-fuzzers.sh build/asan/fuzz $${FUZZ_SECONDS:-60}

coverage:
	@$(DEPS) run test coverage
	@cmake --preset coverage >/dev/null
	@cmake --build --preset coverage -j $(JOBS)
	@ctest --preset coverage -j $(JOBS)
	@gcovr -r . --filter driver/ --filter emulator/ --filter tools/ --html-details build/coverage/coverage.html \
	  --cobertura build/coverage/coverage.xml --print-summary build/coverage

# Formats every source in place with the checked-in .clang-format files (driver/ has its own).
format:
	@$(DEPS) format
	@find driver emulator tools tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 | \
	  xargs -0 -P $(JOBS) -n 16 clang-format -i

clean:
	@rm -rf build
