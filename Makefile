# Quillo Self-Extractor: `make test` installs what is missing, builds
# everything and runs all tests (with the sanitizer configuration, short fuzz
# runs and shellcheck among them); `make demo` builds a sample
# self-extractor and runs it under Wine. Each configuration keeps its
# programs in its own bin folder; build/bin points at build/native/bin.
NATIVE := build/native
WIN32 := build/win32
JOBS ?= 2

.PHONY: all deps build native stub test unit sanitize demo fuzz bench clean

all: build

deps:
	@sh scripts/install-deps.sh

native: deps
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)
	@if [ -d build/bin ] && [ ! -L build/bin ]; then rm -rf build/bin; fi
	@ln -sfn native/bin build/bin

stub: deps
	@cmake -S . -B $(WIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
	@cmake --build $(WIN32) -j $(JOBS)

build: native stub

test: build
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

unit: native
	cd $(NATIVE) && ctest --output-on-failure -L unit -j $(JOBS)

sanitize: build
	@JOBS=$(JOBS) sh scripts/sanitize.sh

demo: build
	@sh scripts/demo.sh

fuzz: deps
	@sh fuzz/build.sh

bench: native
	@sh bench/run.sh

clean:
	rm -rf build
