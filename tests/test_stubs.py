"""The installed type stubs: they match the module, its signatures and its results.

The stubs are the stub-only package _movari_native-stubs installed beside the
extension. mypy's stubtest compares them with the module; the tests below
compare each stub signature with the signature pybind11 generates, and each
result TypedDict with the dictionaries the functions really return, key by
key and in order.
"""

import ast
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import SLOW

pytestmark = pytest.mark.build_independent

STUB = Path(native.__file__).resolve().parent / "_movari_native-stubs" / "__init__.pyi"
TYPED_USER = Path(__file__).resolve().parent / "typed_user.py"


def stub_tree():
    return ast.parse(STUB.read_text())


def stub_functions():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.FunctionDef)}


def stub_classes():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}


def stub_aliases():
    return {node.targets[0].id: node.value for node in stub_tree().body
            if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name)}


def runtime_signature(name):
    """The signature pybind11 wrote into __doc__, parsed as a Python def."""
    return ast.parse(f"def {getattr(native, name).__doc__.strip()}: ...").body[0]


PUBLIC = [name for name in vars(native) if not name.startswith("__")]


# ---- mypy: stubtest and a user's script ----

@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy_cache")


def run_mypy(args, cwd):
    pytest.importorskip("mypy", reason="needs the test extra")
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=600)


@SLOW
def test_stubtest_finds_no_mismatch(tmp_path):
    done = run_mypy(["mypy.stubtest", "_movari_native"], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success: no issues found in 1 module" in done.stdout


@SLOW
def test_strict_mypy_accepts_a_typed_user_script(mypy_cache, tmp_path):
    done = run_mypy(["mypy", "--strict", "--cache-dir", str(mypy_cache), str(TYPED_USER)], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success: no issues found in 1 source file" in done.stdout


def test_the_typed_user_script_runs(tmp_path):
    done = subprocess.run([sys.executable, str(TYPED_USER)], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120, check=True)
    assert [line.split(":")[0] for line in done.stdout.splitlines()] == [
        "ssa", "std", "ma_baseline", "mssa", "vmd", "gabor", "gabor_cluster"]


USER_ERRORS = [
    ("float-window", "mn.ssa_decompose(co2, 36.0, 8)", 'Argument 2 to "ssa_decompose" has incompatible type "float"'),
    ("speed-mode-typo", 'mn.ssa_decompose(co2, 36, 8, speed_mode="Fast")', 'Argument "speed_mode" to "ssa_decompose"'),
    ("unknown-meta-key", 'mn.ssa_decompose(co2, 36, 8)["meta"]["period"]', '"SsaMeta" has no key "period"'),
    ("float-period", "mn.std_decompose(co2, period=12.5)", 'Argument "period" to "std_decompose"'),
    ("key-of-another-type", 'window: str = mn.ma_baseline_decompose(co2, 13)["meta"]["params"]["trend_window"]',
     "Incompatible types in assignment"),
    ("optional-entry", 'cap: int = mn.gabor_cluster_decompose(co2, c, m, m, 8, 4, 8, w, True)["meta"]["max_clusters"]',
     "Incompatible types in assignment"),
    ("spectrum-dtype", "z: NDArray[np.float64] = mn.gabor_stft_rfft(co2, 8, 4, 8, w)", "Incompatible types in assignment"),
    ("missing-arguments", "mn.vmd_decompose(co2, 2000.0)", 'Missing positional arguments "tau", "K", "DC", "init", "tol"'),
]

USER_HEADER = """\
import numpy as np
from numpy.typing import NDArray

import _movari_native as mn

co2 = np.zeros(48)
c = np.zeros((1, 3), dtype=np.float32)
m = np.zeros(3, dtype=np.float32)
w = np.ones(8)
"""


@SLOW
def test_strict_mypy_reports_each_deliberate_error(mypy_cache, tmp_path):
    script = tmp_path / "user_errors.py"
    first = USER_HEADER.count("\n") + 1
    script.write_text(USER_HEADER + "".join(code + "\n" for _, code, _ in USER_ERRORS))
    done = run_mypy(["mypy", "--strict", "--cache-dir", str(mypy_cache), str(script)], tmp_path)
    assert done.returncode == 1, done.stdout + done.stderr
    errors = {}
    for line in done.stdout.splitlines():
        found = re.match(r".*user_errors\.py:(\d+): error: (.*)", line)
        if found:
            errors.setdefault(int(found[1]), []).append(found[2])
    assert sorted(errors) == list(range(first, first + len(USER_ERRORS))), done.stdout
    for offset, (case, _, message) in enumerate(USER_ERRORS):
        assert any(message in error for error in errors[first + offset]), (case, errors[first + offset])


# ---- the stubs follow the function table ----

def test_stubs_define_the_functions_of_the_module_in_table_order():
    assert list(stub_functions()) == PUBLIC
    assert len(PUBLIC) == 8


def literal(node):
    return None if node is None else ast.literal_eval(node)


@pytest.mark.parametrize("name", PUBLIC)
def test_stub_parameters_have_the_runtime_names_order_and_defaults(name):
    stub, runtime = stub_functions()[name].args, runtime_signature(name).args
    for args in (stub, runtime):
        assert not (args.posonlyargs or args.kwonlyargs or args.vararg or args.kwarg)
    assert [a.arg for a in stub.args] == [a.arg for a in runtime.args]

    def defaults(args):
        return [None] * (len(args.args) - len(args.defaults)) + [literal(d) for d in args.defaults]

    assert defaults(stub) == defaults(runtime)
    assert len(stub.defaults) == len(runtime.defaults)


def stub_type_for(runtime_type, default):
    """The stub annotation that stands for a runtime parameter type."""
    if runtime_type.startswith("typing.Annotated[numpy.typing.ArrayLike,"):
        return {"ArrayLike"}
    if runtime_type == "object":  # None or a number, read by the kernel
        return {"_Int | None", "_Float | None"}
    if runtime_type == "str":  # a Literal of the accepted texts, or any text
        return {"Literal['exact', 'fast']"} if default == "exact" else {"str"}
    return {
        "typing.SupportsInt | typing.SupportsIndex": {"_Int"},
        "typing.SupportsFloat | typing.SupportsIndex": {"_Float"},
        "collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]": {"Iterable[_Int]"},
        "bool": {"bool"},
    }[runtime_type]


@pytest.mark.parametrize("name", PUBLIC)
def test_stub_annotations_follow_the_runtime_types(name):
    stub, runtime = stub_functions()[name], runtime_signature(name)
    defaults = dict(zip([a.arg for a in runtime.args.args][::-1], runtime.args.defaults[::-1]))
    for s, r in zip(stub.args.args, runtime.args.args):
        allowed = stub_type_for(ast.unparse(r.annotation), literal(defaults.get(r.arg)))
        assert ast.unparse(s.annotation) in allowed, r.arg
    returns = ast.unparse(runtime.returns)
    if returns == "dict":
        assert ast.unparse(stub.returns) in stub_classes()
    else:
        assert ast.unparse(stub.returns) == returns.replace("numpy.typing.", "").replace("numpy.", "np.")


@pytest.mark.parametrize("name", PUBLIC)
def test_function_docstrings_describe_every_parameter(name):
    node = stub_functions()[name]
    doc = ast.get_docstring(node)
    assert doc and "Parameters\n----------" in doc and "Returns\n-------" in doc
    parameters = doc.split("Parameters\n----------")[1].split("Returns\n-------")[0]
    described = re.findall(r"^(\w+(?:, \w+)*)$", parameters, re.M)
    assert [a.arg for a in node.args.args] == [p for group in described for p in group.split(", ")]


@pytest.mark.parametrize("name", sorted(stub_classes()))
def test_typed_dict_docstrings_describe_every_key(name):
    node = stub_classes()[name]
    keys = [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]
    doc = ast.get_docstring(node)
    assert keys and doc
    assert re.findall(r"^(\w+)$", doc, re.M) == keys


# ---- the result TypedDicts describe the results ----

def conforms(value, annotation):
    """Whether a returned value is of the type a stub annotation names."""
    classes, aliases = stub_classes(), stub_aliases()
    text = ast.unparse(annotation)
    if text in aliases:
        return conforms(value, aliases[text])
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return conforms(value, annotation.left) or conforms(value, annotation.right)
    if text == "None":
        return value is None
    if text in ("int", "float", "str", "bool"):
        return type(value) is {"int": int, "float": float, "str": str, "bool": bool}[text]
    if text in classes:
        return typed_dict_mismatch(value, classes[text]) is None
    base, item = ast.unparse(annotation.value), annotation.slice
    if base == "NDArray":
        return type(value) is np.ndarray and value.dtype == getattr(np, ast.unparse(item).removeprefix("np."))
    if base == "list":
        return type(value) is list and all(conforms(v, item) for v in value)
    if base == "dict":
        key, val = item.elts
        return type(value) is dict and all(conforms(k, key) and conforms(v, val) for k, v in value.items())
    if base == "Literal":
        options = [literal(e) for e in (item.elts if isinstance(item, ast.Tuple) else [item])]
        return type(value) is str and value in options
    raise AssertionError(f"no rule for the annotation {text}")


def typed_dict_mismatch(value, node):
    """None when value has the keys of the TypedDict, in order, each of its type; else what differs."""
    fields = [(item.target.id, item.annotation) for item in node.body if isinstance(item, ast.AnnAssign)]
    if type(value) is not dict:
        return f"{node.name}: not a dict"
    optional = {k for k, a in fields if isinstance(a, ast.Subscript) and ast.unparse(a.value) == "NotRequired"}
    expected = [k for k, _ in fields if k not in optional or k in value]
    if list(value) != expected:
        return f"{node.name}: keys {list(value)}, expected {expected}"
    for key, annotation in fields:
        if key in value:
            if key in optional:
                annotation = annotation.slice
            if not conforms(value[key], annotation):
                return f"{node.name}[{key!r}] = {value[key]!r:.80} is not {ast.unparse(annotation)}"
    return None


SERIES = np.sin(2 * np.pi * np.arange(60) / 12) + 0.05 * np.arange(60)
WINDOW = np.hanning(16)
CENTROIDS = np.array([[0.0, 0.0, 0.0], [0.0, 1.0, 0.0], [1.0, 1.0, 5.0]], dtype=np.float32)
MODEL = (CENTROIDS, np.zeros(3, dtype=np.float32), np.ones(3, dtype=np.float32))

RESULT_CASES = [
    ("ssa_decompose", (SERIES, 12, 6), {}),
    ("ssa_decompose", (SERIES, 12, 6), {"primary_period": 12, "speed_mode": "fast"}),
    ("std_decompose", (SERIES,), {}),
    ("std_decompose", (SERIES, 12, "stdr"), {}),
    ("std_decompose", (np.zeros(0), None, "STDR"), {}),
    ("ma_baseline_decompose", (SERIES, 5), {}),
    ("ma_baseline_decompose", (SERIES, 5, 12), {}),
    ("mssa_decompose", (np.column_stack([SERIES, SERIES[::-1]]), 12, 4), {}),
    ("vmd_decompose", (SERIES, 100.0, 0.0, 3, 0, 1, 1e-6), {}),
    ("vmd_decompose", (SERIES, 100.0, 0.0, 2, 1, 2, 5.0), {}),
    ("gabor_cluster_decompose", (SERIES, *MODEL, 16, 4, 16, WINDOW, True), {}),
    ("gabor_cluster_decompose", (SERIES, *MODEL, 16, 4, 16, WINDOW, False, 1), {}),
    ("gabor_cluster_decompose", (SERIES, *MODEL, 16, 4, 16, WINDOW, False, 0), {}),
]


@pytest.mark.parametrize("name, args, kwargs", RESULT_CASES,
                         ids=[f"{n}-{i}" for i, (n, _, _) in enumerate(RESULT_CASES)])
def test_result_matches_its_typed_dict_key_by_key(name, args, kwargs):
    returned = ast.unparse(stub_functions()[name].returns)
    assert typed_dict_mismatch(getattr(native, name)(*args, **kwargs), stub_classes()[returned]) is None


def test_the_optional_key_is_seen_both_ways():
    # The cases above include an STDR result with and without the average shape.
    shapes = [native.std_decompose(*args)["components"] for n, args, _ in RESULT_CASES if n == "std_decompose"]
    assert ["average_seasonal_shape" in c for c in shapes] == [False, True, False]


@pytest.mark.parametrize("name", ["gabor_stft_rfft", "gabor_istft_rfft"])
def test_array_results_have_the_stub_dtype(name):
    spectrum = native.gabor_stft_rfft(SERIES, 16, 4, 16, WINDOW)
    value = spectrum if name == "gabor_stft_rfft" else native.gabor_istft_rfft(spectrum, 16, 4, 16, WINDOW, 60)
    assert conforms(value, stub_functions()[name].returns)
