# The two entry points of the README. Both run scripts/setup first.
BUILD      ?= build
BUILD_RUN  ?= build-release
JOBS       ?= $(shell nproc)

.PHONY: setup test run build clean

setup:
	bash scripts/setup

test: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORVAN_SANITIZE=ON -DDORVAN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build: setup
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVAN_TESTS=OFF -DDORVAN_BENCH=OFF
	cmake --build $(BUILD_RUN) -j $(JOBS)

run: build
	bash scripts/run-demo $(BUILD_RUN)

clean:
	rm -rf $(BUILD) $(BUILD_RUN)
