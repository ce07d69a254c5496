# The two entry points of the README. Both run scripts/setup first.
BUILD      ?= build
BUILD_RUN  ?= build-release
JOBS       ?= $(shell nproc)

.PHONY: setup test run build screenshots clean install uninstall deb

setup:
	bash scripts/setup

test: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORVAN_SANITIZE=ON -DDORVAN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build: setup
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVAN_TESTS=OFF -DDORVAN_BENCH=OFF
	cmake --build $(BUILD_RUN) -j $(JOBS)

# Opens the workbench on the demo project; without a display, the headless demo.
run: build
	bash scripts/run-demo $(BUILD_RUN)

# PNGs of the windows, made offscreen, into $(BUILD)/screenshots: every program
# named *_screenshots is built and run.
screenshots: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORVAN_SANITIZE=ON -DDORVAN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target $$(cmake --build $(BUILD) --target help | sed -n 's/^\([A-Za-z0-9_]*_screenshots\):.*/\1/p' | sort -u)
	mkdir -p $(BUILD)/screenshots
	find $(BUILD) -type f -name '*_screenshots' -perm -u+x | sort | while read -r program; do \
	  QT_QPA_PLATFORM=offscreen "$$program" $(BUILD)/screenshots || exit 1; \
	done

# The Release build into PREFIX (DESTDIR honoured), and out again: uninstall
# removes exactly the files the install wrote.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_RUN) --prefix $(PREFIX)

uninstall:
	cmake --build $(BUILD_RUN) --target uninstall

# Debian packages dorvan and dorvan-gateway, in $(BUILD_RUN), then checked.
deb: build
	cd $(BUILD_RUN) && cpack -G DEB
	bash scripts/check-packages $(BUILD_RUN)

clean:
	rm -rf $(BUILD) $(BUILD_RUN)
