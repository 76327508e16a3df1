# Every target installs missing Debian packages first (make deps).
JOBS ?= $(shell nproc)
BUILD := build/default
TOOL := $(BUILD)/tools/orvik-ras

PREFIX ?= /usr/local

.PHONY: deps configure build run test check bench fuzz coverage efi install package format clean

deps:
	@bash cmake/install-deps.sh

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

run: build
	@$(TOOL) run

test: build
	@ctest --preset default -j $(JOBS)

install: build
	@cmake --install "$(BUILD)" --prefix "$(PREFIX)"

# A Debian package (build/default/orvik-ras_VERSION_ARCH.deb) installing the same layout under /usr.
package: build
	@cd $(BUILD) && cpack -G DEB

efi: configure
	@cmake --build --preset default --target orvik-ras-efi -j $(JOBS)

check: test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)
	@bash cmake/run-fuzzers.sh build/asan/fuzz 30

bench: deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@bash bench/run.sh build/bench/bench bench/results.md

fuzz: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@bash cmake/run-fuzzers.sh build/asan/fuzz $${FUZZ_SECONDS:-60}

coverage: deps
	@cmake --preset coverage >/dev/null
	@cmake --build --preset coverage -j $(JOBS)
	@ctest --preset coverage -j $(JOBS)
	@gcovr -r . --filter driver/ --filter emulator/ --filter tools/ --html-details build/coverage/coverage.html \
	  --cobertura build/coverage/coverage.xml --print-summary build/coverage

# Formats every source in place with the checked-in .clang-format files (driver/ has its own).
format: deps
	@find driver emulator tools tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 | \
	  xargs -0 -P $(JOBS) -n 16 clang-format -i

clean:
	@rm -rf build
