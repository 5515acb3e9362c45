"""Sphinx settings of the documentation site: `nox -s docs` builds it into docs/_build/html."""

import os
import shutil
import sys
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent

sys.path.insert(0, str(DOCS / "_ext"))

# The examples read data/ from the root of a clone, as a reader runs them there.
os.chdir(ROOT)

project = "movari-native"
author = "Movari developers"
copyright = "Movari developers"
release = version = "0.1.0"

# The gallery first: the reference's docstrings are read when the gallery's
# back-references directory exists.
extensions = [
    "sphinx_gallery.gen_gallery",
    "autoapi.extension",
    "sphinx.ext.doctest",
    "sphinx.ext.napoleon",
    "sphinxarg.ext",
    "matplotlib.sphinxext.plot_directive",
    "result_keys",
]

exclude_patterns = ["_build", "gallery"]
templates_path = ["_templates"]
default_role = "literal"

# ---- the reference, from the sources: the type stubs and the helpers ----------------

# The stubs live in _movari_native-stubs/, a directory name that is no module name: the
# reference reads a copy named after the module it describes.
STUB_PACKAGE = DOCS / "_build" / "stub-package"
shutil.rmtree(STUB_PACKAGE, ignore_errors=True)
(STUB_PACKAGE / "_movari_native").mkdir(parents=True)
shutil.copyfile(ROOT / "_movari_native-stubs" / "__init__.pyi", STUB_PACKAGE / "_movari_native" / "__init__.pyi")

# The result dictionaries, as tables of their keys (docs/_ext/result_keys.py).
result_keys_stub = str(ROOT / "_movari_native-stubs" / "__init__.pyi")
result_keys_module = "_movari_native"

autoapi_type = "python"
autoapi_dirs = [str(STUB_PACKAGE / "_movari_native"), str(ROOT / "movari_native")]
autoapi_file_patterns = ["*.pyi", "*.py"]
# The pages are written by hand, one per function, with the autoapi directives.
autoapi_generate_api_docs = False
autoapi_add_toctree_entry = False
autoapi_options = ["members", "undoc-members", "imported-members"]
autoapi_member_order = "bysource"
autoapi_python_class_content = "class"
autodoc_typehints = "signature"

napoleon_google_docstring = False
napoleon_numpy_docstring = True
napoleon_use_rtype = False

# ---- executed examples ----------------------------------------------------------------

# The names every example may use unimported (the test suite reads the same file).
doctest_global_setup = (DOCS / "_ext" / "doctest_prelude.py").read_text()

sphinx_gallery_conf = {
    "examples_dirs": str(DOCS / "gallery"),
    "gallery_dirs": str(DOCS / "auto_gallery"),
    "filename_pattern": r"/plot_",
    "within_subsection_order": "FileNameSortKey",
    "download_all_examples": False,
    "remove_config_comments": True,
    "matplotlib_animations": False,
    "reference_url": {},
    "doc_module": ("_movari_native", "movari_native"),
    "backreferences_dir": str(DOCS / "auto_gallery" / "backreferences"),
    "show_memory": False,
    "min_reported_time": 1,
    "capture_repr": (),
    "write_computation_times": False,
}

# Figures of the pages, drawn when the site is built.
plot_html_show_source_link = False
plot_html_show_formats = False
plot_formats = [("png", 100)]
plot_working_directory = str(ROOT)
plot_rcparams = {"figure.dpi": 100}

# ---- the pages --------------------------------------------------------------------------

html_theme = "pydata_sphinx_theme"
html_title = "movari-native"
html_static_path = []
html_show_sourcelink = False
html_theme_options = {
    "navbar_align": "left",
    "show_toc_level": 2,
    "navigation_with_keys": False,
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
    "secondary_sidebar_items": ["page-toc"],
}
html_context = {"default_mode": "light"}
pygments_style = "sphinx"
