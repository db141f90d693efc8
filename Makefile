# The two commands of this project. Both do all the set-up on a fresh Debian
# machine first (as root they install what is missing; otherwise they say
# which command to run).
PRESETS := linux win32 win64 fuzz arm64 armhf

.PHONY: all deps build $(addprefix build-,$(PRESETS)) test demo fuzz bench dist install clean

all: build

deps:
	@bash scripts/install-deps.sh

# The presets side by side, sharing one pool of $(nproc) jobs: the small
# builds and each build's serial steps (configuring, linking) fill what the
# others leave idle.
build: deps
	@$(MAKE) --no-print-directory -j$$(nproc) $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%:
	+@cmake --preset $* >/dev/null && cmake --build --preset $*

# At least four processors' worth of entries at once, also on a smaller
# machine: much of the suite's time is waits (the library's 10-second
# time-outs, instruments that answer late), which overlap there too.
test: build
	ctest --preset all -j$$(n=$$(nproc); echo $$(( n > 4 ? n : 4 )))

# Each stage as it starts, then the exchanges; the build's output shows only
# when the build fails.
demo:
	@bash tools/demo-build.sh $(PRESETS)
	@bash tools/demo.sh

# The release archives, one per build, and SHA256SUMS, under build/dist.
dist: build
	@cmake --build --preset linux --target dist

# Installs the Linux library, header, CMake package, pkg-config file and the
# tools under PREFIX (default /usr/local); DESTDIR stages it elsewhere.
install: build
	cmake --install build/linux $(if $(PREFIX),--prefix $(PREFIX))

# The library side by side with pyserial and Boost.Asio; the figures go to
# the terminal and to build/bench/results.md and results.json.
bench: build
	@bash scripts/install-deps.sh --bench
	@cmake --preset linux >/dev/null && cmake --build --preset linux -j$$(nproc)
	/usr/bin/python3 bench/run.py

# Fuzzes the link code until stopped (or for FUZZ_SECONDS), growing the
# corpus in build/linux/fuzz-corpus.
fuzz: build
	build/fuzz/tests/fuzz/receive_fuzzer $(if $(FUZZ_SECONDS),-max_total_time=$(FUZZ_SECONDS)) \
	  build/linux/fuzz-corpus tests/fuzz/corpus

clean:
	rm -rf build
