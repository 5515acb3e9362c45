"""The examples of README.md run as written and print what it shows."""

import doctest
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.build_independent

README = Path(__file__).resolve().parent.parent / "README.md"


def test_readme_examples_print_what_the_readme_shows(monkeypatch, capsys):
    monkeypatch.chdir(README.parent)  # the examples read data/ from the root of the clone
    failed, attempted = doctest.testfile(str(README), module_relative=False)
    assert failed == 0, capsys.readouterr().out
    assert attempted >= 40


@pytest.mark.slow
def test_strict_mypy_accepts_the_readme_examples(tmp_path):
    pytest.importorskip("mypy", reason="needs the test extra")
    examples = doctest.DocTestParser().get_examples(README.read_text())
    script = tmp_path / "readme_examples.py"
    script.write_text("".join(example.source for example in examples))
    # The README reuses a name, as a session does, for results of several
    # functions: each assignment gives the name its own type.
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--allow-redefinition-new",
                           "--local-partial-types", "--cache-dir", str(tmp_path / ".cache"), str(script)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
