# Two entry points for a fresh machine: `make demo` and `make test`.
# Plain `make` builds build/orbisk and the other programs into build/.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Let ccache share results between clones of the repository in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all build deps configure test demo bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

demo: deps
	@$(MAKE) --no-print-directory build
	@scripts/demo $(BUILD_DIR)

bench:
	@scripts/install-deps --bench
	@$(MAKE) --no-print-directory build
	@bench/run-all $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
