"""The ``result-keys`` directive: a result dictionary of the type stubs with its keys.

The stubs describe every result as a ``TypedDict`` whose docstring lists its keys,
each name on a line of its own with the meaning indented below it, and whose body
annotates each key with its type. ``.. result-keys:: SsaMeta`` reads both from the
stub file (``result_keys_stub`` in conf.py) and writes the class with its keys in
the order of the result, each with its type and meaning, as the parameters of a
function are shown. Types that are other result dictionaries of the stubs link to
them. A key the docstring does not describe fails the build.
"""

import ast
import re
import textwrap
from pathlib import Path

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.util.docutils import SphinxDirective

KEY_LINE = re.compile(r"^([A-Za-z_]\w*)$")


def stub_classes(path):
    """{class name: (docstring, [(key, type), ...])} of the TypedDicts of a stub file.

    A type names the stub's private aliases (``_Series``) by what they stand for.
    """
    tree = ast.parse(Path(path).read_text(), str(path))
    aliases = {node.targets[0].id: ast.unparse(node.value) for node in tree.body
               if isinstance(node, ast.Assign) and len(node.targets) == 1
               and isinstance(node.targets[0], ast.Name) and node.targets[0].id.startswith("_")}

    def spelled(annotation):
        return re.sub(r"\b_\w+\b", lambda m: aliases.get(m[0], m[0]), ast.unparse(annotation))

    found = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and any(ast.unparse(b) == "TypedDict" for b in node.bases):
            keys = [(item.target.id, spelled(item.annotation)) for item in node.body
                    if isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name)]
            found[node.name] = (ast.get_docstring(node) or "", keys)
    return found


def split_docstring(docstring, keys):
    """(the text before the first key, {key: its meaning as lines})."""
    intro, meanings, current = [], {}, None
    for line in docstring.splitlines():
        match = KEY_LINE.match(line)
        if match and match[1] in keys:
            current = meanings.setdefault(match[1], [])
        elif current is None:
            intro.append(line)
        else:
            current.append(line)
    return intro, {key: textwrap.dedent("\n".join(lines)).strip().splitlines() for key, lines in meanings.items()}


class ResultKeys(SphinxDirective):
    required_arguments = 1
    has_content = False

    def run(self):
        path = self.env.config.result_keys_stub
        self.env.note_dependency(path)
        classes = stub_classes(path)
        name = self.arguments[0]
        if name not in classes:
            raise self.error(f"result-keys: no TypedDict {name} in {path}")
        docstring, keys = classes[name]
        intro, meanings = split_docstring(docstring, [key for key, _ in keys])
        missing = [key for key, _ in keys if not meanings.get(key)]
        if missing:
            raise self.error(f"result-keys: the docstring of {name} does not describe {missing}")

        def typed(annotation):
            # Other result dictionaries of the stubs become links; the rest stays literal.
            parts = re.split(r"\b(" + "|".join(classes) + r")\b", annotation)
            return "".join(f":py:class:`{p}`" if p in classes else f"``{p}``" for p in parts if p)

        module = self.env.config.result_keys_module
        lines = [f".. py:class:: {name}", f"   :module: {module}", ""]
        lines += [f"   {line}" for line in intro] + ["", "   .. rubric:: Keys", ""]
        for key, annotation in keys:
            lines += [f"   ``{key}`` : {typed(annotation)}"] + [f"      {line}" for line in meanings[key]] + [""]
        container = nodes.container()
        self.state.nested_parse(StringList(lines, source=path), self.content_offset, container)
        return container.children


def setup(app):
    app.add_config_value("result_keys_stub", "", "env")
    app.add_config_value("result_keys_module", "", "env")
    app.add_directive("result-keys", ResultKeys)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
