# Entry points for a fresh machine: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# What a fresh Debian machine needs to build and test.
DEB_PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev nlohmann-json3-dev \
  libpng-dev libproj-dev proj-data libgeotiff-dev libtiff-dev python3-dev python3-numpy python3-pytest pybind11-dev \
  libarchive-tools

.PHONY: all deps configure build test demo install asan-test bench fuzz format clean

all: build

# Installs the missing packages when run as root, else prints the one command.
deps:
	@command -v dpkg >/dev/null 2>&1 || exit 0; \
	need=""; \
	for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || need="$$need $$p"; done; \
	[ -z "$$need" ] && exit 0; \
	if [ "$$(id -u)" = 0 ]; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$need; \
	else \
	  echo "missing packages:$$need"; \
	  echo "install them with: sudo apt-get install -y$$need"; \
	  exit 1; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the programs the demo runs, not the tests.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target trevalon make_survey survey_summary
	./tools/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTREVALON_SANITIZE=ON -DTREVALON_BENCH=OFF

asan-test: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

fuzz:
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTREVALON_FUZZ=ON -DTREVALON_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp)) lasfile_seeds skx_seeds

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
