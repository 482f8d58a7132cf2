# The two commands of the README, plus the benchmarks.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?=

.PHONY: run test bench deps frontend build build-sanitize test-cpp test-sanitize test-frontend test-e2e

deps:
	@bash scripts/install-deps.sh

frontend: deps
	@cd frontend && npm run --silent build

build: frontend
	@cmake -S . -B $(BUILD) -DKESTRUNE_WARNINGS_AS_ERRORS=ON $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-sanitize: frontend
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON \
		-DKESTRUNE_WARNINGS_AS_ERRORS=ON -DKESTRUNE_BUILD_BENCH=OFF $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/bin

test-cpp: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	@ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

test-frontend: frontend
	@cd frontend && npm run --silent test

test-e2e: build
	@cd frontend && KESTRUNE_BIN_DIR=$(abspath $(BUILD)/bin) npm run --silent e2e

test: test-cpp test-sanitize test-frontend test-e2e

bench: build
	@bash scripts/bench.sh $(BUILD)/bin
