# Quillo Self-Extractor: `make test` installs what is missing, builds
# everything and runs all tests (with the sanitizer configuration, short fuzz
# runs and shellcheck among them); `make demo` builds a sample
# self-extractor and runs it under Wine. Each configuration keeps its
# programs in its own bin folder; build/bin points at build/native/bin.
NATIVE := build/native
WIN32 := build/win32
JOBS ?= 2
# make install PREFIX=/usr/local DESTDIR=: qsfx in PREFIX/bin, the stub in
# PREFIX/lib/qsfx (where an installed qsfx looks for it), the manual page in
# PREFIX/share/man/man1. It installs what make build built.
PREFIX ?= /usr/local
DESTDIR ?=
BINDIR := $(DESTDIR)$(PREFIX)/bin
STUBDIR := $(DESTDIR)$(PREFIX)/lib/qsfx
MANDIR := $(DESTDIR)$(PREFIX)/share/man/man1
INSTALLED := $(NATIVE)/bin/qsfx $(WIN32)/bin/qsfx-stub.exe $(NATIVE)/qsfx.1

.PHONY: all deps build native stub test unit sanitize demo fuzz bench clean install uninstall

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

install:
	@for f in $(INSTALLED); do \
	  [ -f "$$f" ] || { echo "make install: $$f is missing; run 'make build' first" >&2; exit 1; }; \
	done
	install -d "$(BINDIR)" "$(STUBDIR)" "$(MANDIR)"
	install -m 0755 $(NATIVE)/bin/qsfx "$(BINDIR)/qsfx"
	install -m 0644 $(WIN32)/bin/qsfx-stub.exe "$(STUBDIR)/qsfx-stub.exe"
	install -m 0644 $(NATIVE)/qsfx.1 "$(MANDIR)/qsfx.1"

uninstall:
	rm -f "$(BINDIR)/qsfx" "$(STUBDIR)/qsfx-stub.exe" "$(MANDIR)/qsfx.1"
	if [ -d "$(STUBDIR)" ]; then rmdir "$(STUBDIR)"; fi

clean:
	rm -rf build
