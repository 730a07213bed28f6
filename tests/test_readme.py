"""The examples of the README and of docs/ run as written and print what they show, and their
links to files of the checkout lead to files.

Every ```console block (commands after "$ ", each followed by what it prints, standard error
included) and every ```pycon block (a doctest session of its own) in README.md and docs/*.md
is run in a folder laid out as the checkout is after `make run` and the quick start:
build/samples holds the four sample genomes, made as `make run` makes them, cut.fna.gz is the
quick start's file cut short, and .venv is the environment under test.
"""
import doctest
import re
import subprocess
import sys

import pytest

from conftest import REPO

BLOCK = re.compile(r"^```(console|pycon)\n(.*?)^```$", re.S | re.M)
LINK = re.compile(r"\]\(([^)#]+)(#[^)]*)?\)")
DOCUMENTS = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]


def examples(kind):
    found = [pytest.param(m[2], id=f"{document.name}-{kind}-{i}")
             for document in DOCUMENTS
             for i, m in enumerate(m for m in BLOCK.finditer(document.read_text()) if m[1] == kind)]
    assert found, f"no {kind} block in README.md or docs/"
    return found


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
def test_console_example_prints_what_it_shows(checkout, block):
    script, shown = split_session(block)
    done = subprocess.run(["bash", "-c", script], cwd=checkout, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120)
    assert done.stdout == shown


@pytest.mark.parametrize("block", examples("pycon"))
def test_python_example_prints_what_it_shows(checkout, block):
    if "import pandas" in block:
        pytest.importorskip("pandas", reason="pandas is not installed (the pandas extra brings it)")
    session = doctest.DocTestParser().get_doctest(block, {}, "example", None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    report = []
    runner.run(session, out=report.append)
    assert runner.failures == 0, "".join(report)


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda document: document.name)
def test_links_to_files_of_the_checkout_lead_to_files(document):
    targets = [m[1] for m in LINK.finditer(document.read_text()) if "://" not in m[1]]
    assert [t for t in targets if not (document.parent / t).exists()] == []
