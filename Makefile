# make run: set up and count the sample genomes; make test: every test (module and C++ drivers).
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
# The first interpreter that really is 3.9 (a pyenv shim may name one it cannot run).
PYTHON39 := $(shell for p in python3.9 $(HOME)/.pyenv/versions/3.9*/bin/python3.9; do \
	"$$p" -c 'import sys; assert sys.version_info[:2] == (3, 9)' 2>/dev/null && { command -v "$$p"; break; }; done)
SYSTEM_PACKAGES := g++ make cmake zlib1g-dev libisal-dev gzip xz-utils kleborate-examples
SAMPLES_FROM := /usr/share/doc/kleborate/examples/data
SAMPLES := $(patsubst $(SAMPLES_FROM)/%.fna.xz,build/samples/%.fna.gz,$(wildcard $(SAMPLES_FROM)/*.fna.xz))

.PHONY: run test install drivers system-packages

run: install
	@$(MAKE) --no-print-directory samples
	@echo "_fast_reader:     $$($(PY) -c 'import sys, _fast_reader; print(_fast_reader.uncompressed_bytes(sys.argv[1:]))' build/samples/*.fna.gz)"
	@echo "gzip -dc | wc -c: $$(gzip -dc build/samples/*.fna.gz | wc -c)"

test: install drivers
	$(PY) -m pytest

# The C++ test drivers, built with plain CMake; the differential one needs ISA-L and zlib.
drivers: system-packages
	@cmake -S . -B build/drivers --log-level=WARNING -DCMAKE_BUILD_TYPE=Release \
		-DFAST_READER_TEST_DRIVERS=ON -DFAST_READER_INFLATE=isal -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build build/drivers --parallel

install: system-packages $(VENV)/bin/python
	$(PY) -m pip install --quiet -C cmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON '.[test]'

# Installs what is missing, when this user may; otherwise says what to install.
system-packages:
	@missing=$$(for p in $(SYSTEM_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
			apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
		else echo "please install: $$missing" >&2; exit 1; fi; \
	fi

$(VENV)/bin/python:
	@[ -n "$(PYTHON39)" ] || { echo "python3.9 not found (pyenv install 3.9)" >&2; exit 1; }
	$(PYTHON39) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

.PHONY: samples
samples: $(SAMPLES)
build/samples/%.fna.gz: $(SAMPLES_FROM)/%.fna.xz
	@mkdir -p $(@D)
	xz -dc $< | gzip -6 > $@
