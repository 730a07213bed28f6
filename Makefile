# make run: set up and count the sample genomes; make test: every test;
# make bench: time the module against its peers (QUICK=1 make bench: a smoke run).
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
# The first interpreter that really is 3.9 (a pyenv shim may name one it cannot run).
PYTHON39 := $(shell for p in python3.9 $(HOME)/.pyenv/versions/3.9*/bin/python3.9; do \
	"$$p" -c 'import sys; assert sys.version_info[:2] == (3, 9)' 2>/dev/null && { command -v "$$p"; break; }; done)
NEED_PYTHON39 = [ -n "$(PYTHON39)" ] || { echo "python3.9 not found (pyenv install 3.9)" >&2; exit 1; }
SYSTEM_PACKAGES := g++ make zlib1g-dev gzip xz-utils kleborate-examples
# What only the benchmark needs: its peers, the second set of genomes, GNU time for peak RSS.
BENCH_PACKAGES := pigz isal kaptive-example time
BENCH_VENV := build/bench/venv
SAMPLES_FROM := /usr/share/doc/kleborate/examples/data
SAMPLES := $(patsubst $(SAMPLES_FROM)/%.fna.xz,build/samples/%.fna.gz,$(wildcard $(SAMPLES_FROM)/*.fna.xz))

.PHONY: run test bench install system-packages

run: install
	@$(MAKE) --no-print-directory samples
	@echo "_fast_reader:     $$($(PY) -c 'import sys, _fast_reader; print(_fast_reader.uncompressed_bytes(sys.argv[1:]))' build/samples/*.fna.gz)"
	@echo "gzip -dc | wc -c: $$(gzip -dc build/samples/*.fna.gz | wc -c)"

test: install
	$(PY) -m pytest

bench: SYSTEM_PACKAGES += $(BENCH_PACKAGES)
bench: install $(BENCH_VENV)/.installed
	$(BENCH_VENV)/bin/python bench/run.py $(if $(QUICK),--quick)

$(BENCH_VENV)/.installed: bench/requirements.txt
	@$(NEED_PYTHON39)
	$(PYTHON39) -m venv $(BENCH_VENV)
	$(BENCH_VENV)/bin/python -m pip install --quiet -r bench/requirements.txt
	@touch $@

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
	@$(NEED_PYTHON39)
	$(PYTHON39) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

.PHONY: samples
samples: $(SAMPLES)
build/samples/%.fna.gz: $(SAMPLES_FROM)/%.fna.xz
	@mkdir -p $(@D)
	xz -dc $< | gzip -6 > $@
