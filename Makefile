# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-native test-page test-integration test-window bench deploy-rules clean

deps:
	tools/setup/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# Starts the local Firebase environment, then the program (under Xvfb when
# there is no display).
run: build
	tools/run/run-local.sh $(BUILD)/native/shell/velmo

test: build
	tools/test/run-all.sh $(BUILD)

# Security rules and indexes to the real project of config/firebase.local.json.
deploy-rules: deps
	tools/firebase/deploy-rules.sh

bench: build
	tools/bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD) dist
