# The two commands of the README. Everything else is CMake.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows32
JOBS       ?= $(shell nproc)
# Most tests spend their time waiting on an emulated phone's line, not on a core: the normal
# and AddressSanitizer passes run twice as many at once as there are jobs. The
# ThreadSanitizer and Wine passes, which keep their cores busy, run JOBS at once.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_GEN  := -G Ninja

.PHONY: all deps build test test-main test-asan test-tsan test-hostile test-fuzz demo bench install package clean windows test-windows bench-windows

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then the non-GUI tests again under AddressSanitizer and UBSan, then the suites
# that run threads under ThreadSanitizer, then a short seeded run of every fuzzer, then the
# Windows build's tests under Wine. The sanitizer
# and Windows passes leave out the success-rate runs on a lossy line (minutes of waiting
# out lost replies, the same on every system), whose paths the other lossy-line cases
# take too.
test: test-main test-asan test-tsan test-fuzz test-windows
	@echo "All test passes succeeded."

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVISTAFOLD_SANITIZE=ON -DVISTAFOLD_GUI=OFF -DVISTAFOLD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(TEST_JOBS) -LE gui -E '^ThreePercentLost[.]' 

# Only the suites whose code runs threads (the serial port's event thread, the infrared
# reader, the emulated phones the suites start) and what drives them from the main thread:
# serial, link, session, gallery, control, the tool, and the library through COM against a
# phone. Suppressions, if ever needed, go in tools/tsan.supp with the reason for each. Left
# out: the lossy-line and lying-phone runs (long, and no threads of their own), and one
# timing case of the serial port (bytes 200 us apart, which the race detector's slowdown
# spreads beyond a character time, so that the port rightly reports them apart).
TSAN_SUITES := test_serial test_link test_session test_gallery test_control test_cli test_automation
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVISTAFOLD_TSAN=ON -DVISTAFOLD_GUI=OFF -DVISTAFOLD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_SUITES)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -L '^(serial|link|session|gallery|control|cli)$$' -E '^ThreePercentLost[.]|HostilePhone|^CommPEvents[.]BytesArrivingOneByOne'
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '^(PhoneTest|ApartmentsTest)[.]'

# The runs against an emulated phone that lies about its gallery, at length: every such
# test, with HOSTILE_RUNS seeds of the run that mixes all the lies instead of the one that
# `make test` takes. About a minute a seed, for the tool, the control, the library through
# COM and Showbench one after the other.
HOSTILE_RUNS ?= 10
test-hostile: build
	cd $(BUILD) && export VISTAFOLD_HOSTILE_RUNS=$(HOSTILE_RUNS) QT_QPA_PLATFORM=offscreen && \
	  tests/emulator/test_emulator --gtest_filter='*Lie*' && \
	  tests/control/test_control --gtest_filter='*HostilePhone*:*ListingScreen*' && \
	  tests/cli/test_cli --gtest_filter='*HostilePhone*' && \
	  tests/automation/test_automation --gtest_filter='*HostilePhone*' && \
	  tests/demo/test_demo_HostilePhoneTest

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS32_BUILD)
