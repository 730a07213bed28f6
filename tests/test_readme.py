"""The README's examples run as written and print what it shows.

Every ```console block (commands after "$ ", each followed by what it prints, standard error
included) and every ```pycon block (a doctest session of its own) in README.md is run in a
folder laid out as the checkout is after `make run`: build/samples holds the four sample
genomes, made as `make run` makes them, cut.fna.gz is the quick start's file cut short, and
.venv is the environment under test.
"""
import doctest
import re
import subprocess
import sys

import pytest

from conftest import REPO

BLOCK = re.compile(r"^```(console|pycon)\n(.*?)^```$", re.S | re.M)


def examples(kind):
    blocks = [m[2] for m in BLOCK.finditer((REPO / "README.md").read_text()) if m[1] == kind]
    assert blocks, f"README.md has no {kind} block"
    return [pytest.param(block, id=f"{kind}-{i}") for i, block in enumerate(blocks)]


@pytest.fixture
def checkout(tmp_path, genomes, monkeypatch):
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "samples").symlink_to(genomes[0].parent)
    (tmp_path / ".venv").symlink_to(sys.prefix)
    (tmp_path / "cut.fna.gz").write_bytes(genomes[2].read_bytes()[:1_000_000])
    monkeypatch.chdir(tmp_path)
    return tmp_path


def split_session(block):
    """The commands of a console block as one script, and everything it shows them print."""
    commands, shown = [], []
    for line in block.splitlines():
        (commands if line.startswith("$ ") else shown).append(line[2:] if line.startswith("$ ") else line)
    return "\n".join(commands), "".join(line + "\n" for line in shown)


@pytest.mark.parametrize("block", examples("console"))
def test_console_example_prints_what_the_readme_shows(checkout, block):
    script, shown = split_session(block)
    done = subprocess.run(["bash", "-c", script], cwd=checkout, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120)
    assert done.stdout == shown


@pytest.mark.parametrize("block", examples("pycon"))
def test_python_example_prints_what_the_readme_shows(checkout, block):
    if "import pandas" in block:
        pytest.importorskip("pandas", reason="pandas is not installed (the pandas extra brings it)")
    session = doctest.DocTestParser().get_doctest(block, {}, "README.md", str(REPO / "README.md"), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    report = []
    runner.run(session, out=report.append)
    assert runner.failures == 0, "".join(report)
