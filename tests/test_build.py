"""Building from source: without ISA-L the build stops, and pip shows why without being asked;
docs/development.md names the Debian packages that the Makefile installs."""
import os
import re
import subprocess
import sys

import pytest

from conftest import REPO

# Neither test looks at the module under test: the runs after make test's leave them out.
pytestmark = pytest.mark.same_in_every_build


@pytest.mark.timeout(600)
def test_a_build_without_isal_says_what_to_install(tmp_path):
    # CMake's own switch for a package it must not find: the build sees no ISA-L, as on a
    # machine without it, while zlib and the compiler are still there.
    build = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-deps", "--wheel-dir", str(tmp_path),
         "-C", "cmake.define.CMAKE_DISABLE_FIND_PACKAGE_ISAL=ON", "-C", f"build-dir={tmp_path / 'build'}",
         str(REPO)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=540,
        # Under make sanitize, ASan's runtime would be preloaded into pip, CMake and the compiler.
        env={name: value for name, value in os.environ.items() if name != "LD_PRELOAD"},
    )
    assert build.returncode != 0
    assert not list(tmp_path.glob("*.whl"))
    # CMake wraps its messages and pip indents them, so the words are compared, not the lines.
    said = " ".join(build.stdout.split())
    for advice in ("ISA-L was not found", "Debian/Ubuntu: libisal-dev", "Fedora/RHEL: isa-l-devel",
                   "conda-forge: isa-l", "-C cmake.define.FAST_READER_INFLATE=zlib"):
        assert advice in said, build.stdout[-3000:]


def test_the_docs_name_the_packages_the_makefile_installs():
    makefile = (REPO / "Makefile").read_text()
    readme = " ".join((REPO / "docs" / "development.md").read_text().split())
    lists = re.findall(r"^\w+_PACKAGES := (.+)$", makefile, re.MULTILINE)
    installed = {name for words in lists for name in words.split() if not name.startswith("$(")}
    said = re.search(r"As root each installs the Debian packages it needs(.+?)`make system-packages`",
                     readme).group(1)
    named = {name for group in re.findall(r"`([^`]+)`", said) if not group.startswith("make ")
             for name in group.split()}
    assert named == installed
