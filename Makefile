# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench deploy-rules clean

deps:
	tools/setup/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything: the program, its test variants, the native tests and tools.
build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Builds only the program (with its page), starts the local Firebase
# environment with the data of earlier runs, then the program (under Xvfb when
# there is no display).
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target velmo
	tools/run/run-local.sh $(BUILD)/native/shell/velmo

# Refused within seconds, before anything is built, while the local environment
# (make run's) is up: the tests start their own on the same ports.
test:
	tools/test/run-all.sh --check
	$(MAKE) --no-print-directory build
	tools/test/run-all.sh $(BUILD)

# Security rules and indexes to the real project of config/firebase.local.json.
deploy-rules: deps
	tools/firebase/deploy-rules.sh

bench: build
	tools/bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD) dist
