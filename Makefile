# The two commands of the README: `make run` and `make test`.
# Both install what is missing, then build out of tree in build/.

BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build deps ui clean

deps:
	@bash scripts/install-deps.sh

# The web UI is built before the core, which embeds it.
ui: deps
	@if [ -x scripts/build-ui.sh ]; then scripts/build-ui.sh; fi

build: ui
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/test.sh $(BUILD)

run: build
	@scripts/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
