# The two commands of the README, plus the benchmarks.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Tests spend much of their time waiting for the programs, git and servers they start, so twice as
# many run side by side as there are build jobs.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?=

# Every stage prints its time. Its share is what it may take of `make test`'s 60-minute budget on a
# machine with two cores (the shares add up to the budget); a stage past its share says so while it
# runs.
STAGE := bash scripts/stage.sh

.PHONY: run test bench deps frontend build build-sanitize check-form test-cpp test-sanitize test-frontend test-e2e

deps:
	@$(STAGE) deps 240 bash scripts/install-deps.sh

frontend: deps
	@$(STAGE) frontend 120 bash -c 'cd frontend && npm run --silent build'

build: frontend
	@cmake -S . -B $(BUILD) -DKESTRUNE_WARNINGS_AS_ERRORS=ON $(CMAKE_FLAGS) > /dev/null
	@$(STAGE) build 780 cmake --build $(BUILD) -j $(JOBS)

build-sanitize: frontend
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON \
		-DKESTRUNE_WARNINGS_AS_ERRORS=ON -DKESTRUNE_BUILD_BENCH=OFF $(CMAKE_FLAGS) > /dev/null
	@$(STAGE) build-sanitize 840 cmake --build $(SANITIZE_BUILD) -j $(JOBS)

check-form: deps
	@$(STAGE) check-form 60 bash scripts/check-form.sh

run: build
	@bash scripts/run.sh $(BUILD)/bin

test-cpp: build
	@$(STAGE) test-cpp 180 ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

test-sanitize: build-sanitize
	@$(STAGE) test-sanitize 300 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(TEST_JOBS)

test-frontend: frontend
	@$(STAGE) test-frontend 180 bash -c 'cd frontend && npm run --silent test'

test-e2e: build
	@$(STAGE) test-e2e 900 bash -c 'cd frontend && KESTRUNE_BIN_DIR=$(abspath $(BUILD)/bin) npm run --silent e2e'

test: check-form test-cpp test-sanitize test-frontend test-e2e

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bash scripts/bench.sh $(BUILD)/bin
	@echo "== compile cost"
	@python3 scripts/compile_cost_bench.py $(BUILD)
