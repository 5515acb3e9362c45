"""The examples of README.md run as written and print what it shows."""

import doctest
from pathlib import Path

import pytest

pytestmark = pytest.mark.build_independent

README = Path(__file__).resolve().parent.parent / "README.md"


def test_readme_examples_print_what_the_readme_shows(monkeypatch, capsys):
    monkeypatch.chdir(README.parent)  # the examples read data/ from the root of the clone
    failed, attempted = doctest.testfile(str(README), module_relative=False)
    assert failed == 0, capsys.readouterr().out
    assert attempted >= 40
