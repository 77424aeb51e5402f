# Two commands for a newcomer: `make run` and `make test`. Everything else is plumbing.
BUILD_DIR ?= build
# `make run` builds apart from `make build`: its export holds the local service's key.
RUN_BUILD_DIR ?= build-run
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build native web run test bench clean

all: build

deps:
	@scripts/install-deps.sh

# The web export is built first: the desktop shell embeds it. The export is named, so that a
# folder that once embedded `make run`'s (RUN_BUILD_DIR=build) embeds web/out again.
web: deps
	@scripts/build-web.sh

native: deps web
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMORV_WEB_EXPORT=out >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build: native

# The local service, the export (web/out-run) and the window (RUN_BUILD_DIR) built against it,
# then the window (scripts/run.sh); what `make build` builds stays as it is. The script installs
# what is missing itself, once it holds the checkout's one run.
run:
	@scripts/run.sh $(RUN_BUILD_DIR)

test: build
	@scripts/run-tests.sh $(BUILD_DIR)

bench: build
	@scripts/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(RUN_BUILD_DIR)
