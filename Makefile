# The two commands of the README. Everything else is CMake.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows32
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build test test-main test-asan test-fuzz demo bench install package clean windows test-windows bench-windows

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then the non-GUI tests again under AddressSanitizer and UBSan, then a short
# seeded run of every fuzzer, then the Windows build's tests under Wine. The sanitizer
# and Windows passes leave out the success-rate runs on a lossy line (minutes of waiting
# out lost replies, the same on every system), whose paths the other lossy-line cases
# take too.
test: test-main test-asan test-fuzz test-windows
	@echo "All test passes succeeded."

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVISTAFOLD_SANITIZE=ON -DVISTAFOLD_GUI=OFF -DVISTAFOLD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE gui -E '^ThreePercentLost[.]' 

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTAFOLD_FUZZ=ON -DVISTAFOLD_GUI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz --no-tests=ignore

# The Windows programs, cross-built with mingw-w64: 64-bit, and 32-bit from the same
# sources (built and checked by the Windows pass, but not run: this machine runs no
# 32-bit program).
windows: deps
	cmake -S . -B $(WINDOWS_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVISTAFOLD_GUI=OFF \
	  -DVISTAFOLD_WINDOWS32_BUILD=$(abspath $(WINDOWS32_BUILD))
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cmake -S . -B $(WINDOWS32_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DVISTAFOLD_GUI=OFF
	cmake --build $(WINDOWS32_BUILD) -j $(JOBS)

# The Windows suites under Wine, in a prefix made for the pass, the check of the 32-bit
# tree, and the tool end to end against the Linux emulated phone (which comes from the
# normal build).
test-windows: windows build
	JOBS=$(JOBS) tools/wine/pass.sh $(WINDOWS_BUILD) $(BUILD)

# The 10,000-byte download through Wine's serial port, beside the Linux figure.
bench-windows: windows build
	tools/wine/bench.sh $(WINDOWS_BUILD) $(BUILD)

demo: build
	@tools/demo.sh $(BUILD)
	@echo
	@echo "The demo window, against the emulated phone and with the registry the demo just filled:"
	@echo "  VISTAFOLD_REGISTRY=$(abspath $(BUILD))/demo-registry $(BUILD)/demo/Showbench --emulator"

# The programs and libraries into PREFIX, and the library registered for this user.
PREFIX ?= $(HOME)/.local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages vistafold, showbench and libvistafold-dev, into $(BUILD)/packages.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS32_BUILD)
