"""The examples of README.md and of the documentation's pages run as written and print what
they show, and strict mypy accepts them.

`nox -s docs` runs the pages' examples too (Sphinx's doctest builder); this test keeps them
in the suite, so that a change that makes an example stale fails `bash tools/test.sh`. Each
page starts from the names of docs/_ext/doctest_prelude.py, as in the docs build.
"""

import doctest
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.build_independent

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
DOCS = ROOT / "docs"
PRELUDE = DOCS / "_ext" / "doctest_prelude.py"
# Pages whose examples run subprocesses, a Dask cluster or an interrupted call.
SLOW = {"guide/many-series.rst", "guide/interrupting.rst", "guide/reproducibility.rst"}
PAGES = sorted(str(p.relative_to(DOCS)) for p in DOCS.glob("**/*.rst")
               if "_build" not in p.parts and "auto_gallery" not in p.parts and ">>>" in p.read_text())


def run_examples(path, globs):
    parser = doctest.DocTestParser()
    test = parser.get_doctest(path.read_text(), globs, str(path), str(path), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    return runner.summarize(verbose=False)


def test_readme_examples_print_what_the_readme_shows(monkeypatch, capsys):
    monkeypatch.chdir(ROOT)  # the examples read data/ from the root of the clone
    failed, attempted = run_examples(README, {})
    assert failed == 0, capsys.readouterr().out
    assert attempted >= 10


@pytest.mark.parametrize("page", [pytest.param(p, marks=pytest.mark.slow) if p in SLOW else p for p in PAGES])
def test_page_examples_print_what_the_page_shows(monkeypatch, capsys, page):
    pytest.importorskip("pandas", reason="needs the pandas extra")
    pytest.importorskip("matplotlib", reason="needs the plot extra")
    monkeypatch.chdir(ROOT)
    globs: dict[str, object] = {"__name__": "__main__"}
    exec(compile(PRELUDE.read_text(), str(PRELUDE), "exec"), globs)
    failed, attempted = run_examples(DOCS / page, globs)
    assert failed == 0, capsys.readouterr().out
    assert attempted > 0


def test_the_pages_hold_the_examples_the_readme_held():
    # README.md once carried every example; they moved to these pages, and must stay there.
    assert {"guide/getting-started.rst", "guide/decompose.rst", "guide/parameters.rst", "guide/missing.rst",
            "guide/many-series.rst", "reference/helpers.rst", "reference/ssa_decompose.rst"} <= set(PAGES)
    total = sum(len(doctest.DocTestParser().get_examples((DOCS / p).read_text())) for p in PAGES)
    assert total >= 120


@pytest.mark.slow
def test_strict_mypy_accepts_the_examples(tmp_path):
    pytest.importorskip("mypy", reason="needs the test extra")
    # One module per page, all checked in one run of mypy (they share its work on
    # the libraries' stubs); an error names the page's module, e.g. docs_guide_missing.py.
    scripts = []
    for source in ["README.md", *(f"docs/{p}" for p in PAGES)]:
        examples = doctest.DocTestParser().get_examples((ROOT / source).read_text())
        prelude = "" if source == "README.md" else PRELUDE.read_text()
        script = tmp_path / (source.removesuffix(".md").removesuffix(".rst").replace("/", "_").replace("-", "_")
                             .lower() + ".py")
        script.write_text(prelude + "".join(example.source for example in examples))
        scripts.append(str(script))
    # The examples reuse a name, as a session does, for results of several
    # functions: each assignment gives the name its own type.
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--allow-redefinition-new",
                           "--local-partial-types", "--cache-dir", str(tmp_path / ".cache"), *scripts],
                          cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
