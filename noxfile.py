"""The developer's sessions: `nox -l` lists them, `nox -s NAME [-- ARGS]` runs one, `nox` alone
the fast tier of the tests.

Every session works in the project's .venv, which tools/venv.sh makes and keeps up to date (the
one place that installs the build requirements): nox makes no environments of its own, and the
sessions share the default build in build/<wheel tag>. Each other build is a configure preset of
CMakePresets.json: a session builds the module with the preset's cache variables in the preset's
build directory, installs it beside (build/<preset>-site) and tests that build.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import nox

ROOT = Path(__file__).resolve().parent
BIN = ROOT / ".venv" / "bin"
PYTHON = str(BIN / "python")
CORES = len(os.sched_getaffinity(0))  # the cores this process may use

nox.options.default_venv_backend = "none"
nox.options.sessions = ["tests-fast"]

# Every build compiles on all of them and, where ccache is installed, keeps each compiled unit in
# build/ccache: a unit whose preprocessed source and flags are those of one compiled before is
# not compiled again. A build of another lane width then compiles only the units whose code
# depends on the width, and the C++ tests and the probes none of the library's.
os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(CORES))
if shutil.which("ccache"):
    os.environ.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
    os.environ.setdefault("CCACHE_DIR", str(ROOT / "build" / "ccache"))


SET_UP = set()  # the extras .venv has been set up with by this run of nox


def venv(session, extras):
    """Sets up .venv with the project, rebuilt where its sources changed, and the given extras; once
    a run of nox, whose sessions all test the sources as they were when the first one set it up."""
    if extras not in SET_UP:
        session.run("bash", "tools/venv.sh", extras)
        SET_UP.add(extras)


def with_tools(env=None):
    """The environment with .venv's programs (CMake and Ninja, where the machine has none) first on PATH."""
    return {**(env or {}), "PATH": os.pathsep.join([str(BIN), os.environ["PATH"]])}


def debian_packages(session, *packages):
    """Installs those of Debian's packages that are missing, with apt-get."""
    missing = [p for p in packages if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                                     text=True).stdout != "install ok installed"]
    if missing:
        session.run("apt-get", "update", "-qq")
        session.run("apt-get", "install", "-y", "-qq", *missing)


NO_TESTS_COLLECTED = 5  # pytest's exit status when no test is selected


def two_runs(marks=()):
    """pytest's arguments for the tests with all the given marks (expressions such as "not slow"):
    first those not marked `timed`, on a worker per core, then those marked `timed` alone, since
    other tests running at once can delay the response they time."""
    selected = "".join(f"{mark} and " for mark in marks)
    return [["-n", str(CORES), "--dist", "worksteal", "-m", f"{selected}not timed"], ["-m", f"{selected}timed"]]


# ---- the default build ---------------------------------------------------------------


def suite(session, marks=()):
    """The README's test command over the tests with the given marks, in two_runs."""
    for run in two_runs(marks):
        session.run("bash", "tools/test.sh", *run, *session.posargs, success_codes=[0, NO_TESTS_COLLECTED])
    SET_UP.add("test")


@nox.session
def tests(session):
    """The whole suite against the default build, by the README's test command on every core."""
    suite(session)


@nox.session(name="tests-fast")
def tests_fast(session):
    """The fast tier: the suite without its slow cases, a case of every family kept."""
    suite(session, ["not slow"])


@nox.session
def demo(session):
    """The main job: every method on the bundled series, a PNG plot each (-- OUTDIR; default out/)."""
    session.run("bash", "tools/demo.sh", *session.posargs)


# Run in the wheel's own environment, away from the work tree.
WHEEL_SMOKE = """
import sys
from pathlib import Path

import numpy as np

import _movari_native as mn

assert Path(mn.__file__).resolve().is_relative_to(Path(sys.argv[1]).resolve()), mn.__file__
y = 10 + np.sin(2 * np.pi * np.arange(48) / 12)
r = mn.ssa_decompose(y, 12, 4, primary_period=12)
assert list(r) == ["trend", "season", "residual", "meta"] and r["meta"]["method"] == "SSA_NATIVE"
assert np.allclose(r["trend"] + r["season"] + r["residual"], y)
stubs = Path(mn.__file__).parent / "_movari_native-stubs" / "__init__.pyi"
assert stubs.is_file(), stubs
print(f"   {mn.__file__}\\n   {stubs}")
"""


@nox.session
def wheel(session):
    """A manylinux wheel in dist/ (-- OUTDIR), checked in a fresh environment.

    The wheel is built with .venv's interpreter (reusing its build directory), repaired by
    auditwheel into OUTDIR (relative to the directory nox was run in) and installed from binary
    packages only into a new virtual environment, where a smoke check and the type-stub tests run.
    """
    if len(session.posargs) > 1 or any(arg.startswith("-") for arg in session.posargs):
        session.error("usage: nox -s wheel [-- OUTDIR]")
    outdir = Path(session.invoked_from, session.posargs[0]) if session.posargs else ROOT / "dist"
    outdir.mkdir(parents=True, exist_ok=True)
    venv(session, "wheel")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        session.log("Building the wheel.")
        session.run(PYTHON, "-m", "pip", "wheel", "--quiet", "--disable-pip-version-check", "--no-build-isolation",
                    "--no-deps", "-w", str(scratch / "raw"), str(ROOT))
        session.log("Repairing it with auditwheel.")
        session.run(str(BIN / "auditwheel"), "repair", "--wheel-dir", str(scratch / "repaired"),
                    *map(str, (scratch / "raw").glob("*.whl")), env=with_tools(), silent=True)
        (repaired,) = (scratch / "repaired").glob("*.whl")
        if "manylinux" not in repaired.name:
            session.error(f"wheel: auditwheel made no manylinux wheel: {repaired.name}")
        wheel = Path(shutil.copy(repaired, outdir))
        session.log("Installing it into a fresh virtual environment, binary packages only.")
        base = subprocess.run([PYTHON, "-c", "import sys; print(sys._base_executable)"], check=True,
                              capture_output=True, text=True).stdout.strip()
        session.run(base, "-m", "venv", str(scratch / "check"))
        check = str(scratch / "check" / "bin" / "python")
        # No compiler on the path and none allowed to run: the wheel must need none.
        session.run(check, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", "--only-binary=:all:",
                    str(wheel), "mypy", "pytest", env={"CC": "false", "CXX": "false"})
        with session.chdir(scratch):
            session.log("Smoke check.")
            session.run(check, "-c", WHEEL_SMOKE, str(scratch / "check"))
            session.log("Stub check.")
            session.run(check, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(ROOT / "tests" / "test_stubs.py"))
    size = wheel.stat().st_size
    session.log(f"Wheel: {wheel}")
    session.log(f"Platform tag: {wheel.stem.split('-')[4]}; size: {size // 1024} KiB ({size} bytes)")


@nox.session
def fuzz(session):
    """A fuzz campaign of all eight functions: -- MINUTES [--jobs N] ... (see tools/fuzz.py)."""
    venv(session, "test")
    session.run(PYTHON, "-m", "tools.fuzz", *session.posargs)


@nox.session(name="many-hosts")
def many_hosts(session):
    """The many-series command across hosts of its own: a scheduler, three workers and the client, each in a
    network namespace on one bridge, through a killed worker, a cut link and an interrupt (-- PYTEST ARGS).
    Needs root, iproute2 and nftables; where namespaces cannot be made the test is skipped, saying why."""
    venv(session, "test")
    start = time.monotonic()
    session.run(PYTHON, "-m", "pytest", "tests/test_many_hosts.py", "--many-hosts", *session.posargs)
    session.log(f"many-hosts: {time.monotonic() - start:.0f} s")


@nox.session
def lint(session):
    """ruff over the Python files and shellcheck over the scripts."""
    venv(session, "dev")
    scripts = sorted(str(p.relative_to(ROOT)) for p in (ROOT / "tools").glob("*.sh")) + [".ci/run"]
    session.run(str(BIN / "ruff"), "check", ".")
    session.run(str(BIN / "shellcheck"), "--external-sources", *scripts)


@nox.session
def docs(session):
    """The documentation site, docs/_build/html, built anew from the sources, offline and with
    warnings as errors: the pages with the gallery's examples run, then every example of the
    pages as a doctest, then three pages checked in headless Chromium (tests/test_docs_render.py,
    screenshots in docs/_build/screenshots)."""
    venv(session, "docs")
    if not (shutil.which("chromium") or shutil.which("chromium-browser")):
        session.error("docs: the rendering check needs Chromium: apt-get install chromium")
    built = ROOT / "docs" / "_build"
    for generated in (built, ROOT / "docs" / "auto_gallery"):
        shutil.rmtree(generated, ignore_errors=True)
    start = time.monotonic()
    sphinx = [PYTHON, "-m", "sphinx", "-W", "--keep-going", "-q"]
    session.run(*sphinx, "-b", "html", "-d", str(built / "doctrees"), "docs", str(built / "html"))
    # The gallery ran in the pages' build; the doctests need not run it again.
    session.run(*sphinx, "-b", "doctest", "-D", "plot_gallery=0", "-d", str(built / "doctrees-doctest"), "docs",
                str(built / "doctest"))
    session.log(f"docs: built and its examples run in {time.monotonic() - start:.0f} s")
    session.run(PYTHON, "-m", "pytest", "-p", "no:cacheprovider", "tests/test_docs_render.py", *session.posargs)


@nox.session
def aarch64(session):
    """The numeric library compiled for aarch64 with Debian's cross compiler: proof of portability.

    The CMake target movari_numeric, with portable lanes and the library's own flags; any error or
    warning fails it. The cross compiler is installed with apt-get where it is missing.
    """
    cxx = "aarch64-linux-gnu-g++"
    debian_packages(session, "g++-aarch64-linux-gnu")
    session.log(subprocess.run([cxx, "--version"], check=True, capture_output=True, text=True).stdout.splitlines()[0])
    with tempfile.TemporaryDirectory() as out:
        session.run("cmake", "-S", str(ROOT), "-B", out, "-DCMAKE_SYSTEM_NAME=Linux",
                    "-DCMAKE_SYSTEM_PROCESSOR=aarch64", f"-DCMAKE_CXX_COMPILER={cxx}", "-DCMAKE_BUILD_TYPE=Release",
                    "-DCMAKE_CXX_FLAGS=-Werror", "-DMOVARI_LANES=portable", "-DMOVARI_PYTHON_MODULE=OFF",
                    env=with_tools(), silent=True)
        session.run("cmake", "--build", out, "--target", "movari_numeric", env=with_tools())
        session.log(f"aarch64: the {len(list(Path(out).rglob('*.o')))} sources of movari_numeric compiled and archived")


# ---- builds from the presets ---------------------------------------------------------


def preset(name):
    """(build directory, cache variables) of a configure preset, with what it inherits."""
    presets = {p["name"]: p for p in json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]}

    def resolved(p):
        binary_dir, cache = None, {}
        parents = p.get("inherits", [])
        for parent in reversed([parents] if isinstance(parents, str) else parents):  # the first one wins
            parent_dir, parent_cache = resolved(presets[parent])
            binary_dir = parent_dir or binary_dir
            cache.update(parent_cache)
        cache.update({k: v["value"] if isinstance(v, dict) else v for k, v in p.get("cacheVariables", {}).items()})
        return p.get("binaryDir", binary_dir), cache

    binary_dir, cache = resolved(presets[name])
    macros = {"sourceDir": str(ROOT), "presetName": name}
    expanded = re.sub(r"\$\{(sourceDir|presetName)\}", lambda m: macros[m[1]], binary_dir or "$")
    if "$" in expanded or not all(isinstance(v, str) for v in cache.values()):
        raise ValueError(f"preset {name}: a binaryDir with no macros but ${{sourceDir}} and ${{presetName}}, "
                         "and string values, are all that is read here")
    return Path(expanded), cache


def cache_entries(build):
    """NAME: value of each entry of a build's CMakeCache.txt."""
    text = (build / "CMakeCache.txt").read_text()
    return dict(re.findall(r"^([A-Za-z_][\w.+-]*):[A-Z]+=(.*)$", text, re.MULTILINE))


def ccache_counts():
    """(units compiled, units taken from the cache) so far by ccache, zeros where builds do not use it."""
    if os.environ.get("CMAKE_CXX_COMPILER_LAUNCHER") != "ccache":
        return 0, 0
    text = subprocess.run(["ccache", "--print-stats"], check=True, capture_output=True, text=True).stdout
    counts = dict(line.split("\t") for line in text.splitlines())
    return int(counts["cache_miss"]), int(counts["direct_cache_hit"]) + int(counts["preprocessed_cache_hit"])


def build_preset(session, name):
    """Builds and installs the module with a preset's settings; returns (build dir, site)."""
    before = ccache_counts()
    build, cache = preset(name)
    site = build.parent / f"{build.name}-site"
    config = [f"cmake.build-type={value}" if key == "CMAKE_BUILD_TYPE" else f"cmake.define.{key}={value}"
              for key, value in cache.items()]
    shutil.rmtree(site, ignore_errors=True)
    session.run(PYTHON, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", "--no-deps",
                "--no-build-isolation", "--target", str(site), "-C", f"build-dir={build}",
                *(arg for setting in config for arg in ("-C", setting)), str(ROOT))
    entries = cache_entries(build)
    differ = {key: (value, entries.get(key)) for key, value in cache.items() if entries.get(key) != value}
    if differ:
        session.error(f"{name}: the build's cache differs from the preset (preset, cache): {differ}")
    compiled, cached = (after - start for after, start in zip(ccache_counts(), before))
    if compiled or cached:
        session.log(f"{name}: {compiled} units compiled, {cached} taken from ccache")
    return build, site


def with_site(site, env=None):
    """The environment with site first on PYTHONPATH, also for the tests' child interpreters."""
    env = {**os.environ, **(env or {})}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(site), env.get("PYTHONPATH")]))
    return env


# The module is imported before pytest starts, so the tests can only see the build in site; the
# workers find the same one first on PYTHONPATH.
PYTEST_AGAINST = """
import sys
import _movari_native
import pytest
site = sys.argv[1]
if not _movari_native.__file__.startswith(site + "/"):
    sys.exit(f"expected the build in {site}, loaded {_movari_native.__file__}")
print("Testing", _movari_native.__file__, flush=True)
sys.exit(pytest.main(sys.argv[2:]))
"""


def pytest_against(site, args, log, env=None, left_out=()):
    """Runs the build-dependent tests, less those with a mark in left_out, against the module in
    site, in two_runs, their output also kept in log; returns pytest's exit status. args go to
    both runs."""
    status = 0
    with open(log, "w") as kept:
        for run in two_runs([f"not {mark}" for mark in ("build_independent", *left_out)]):
            command = [PYTHON, "-c", PYTEST_AGAINST, str(site), *run, *args]
            with subprocess.Popen(command, cwd=ROOT, env=with_site(site, env), text=True, errors="replace",
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as child:
                for line in child.stdout:
                    sys.stdout.write(line)
                    sys.stdout.flush()
                    kept.write(line)
            if child.returncode != NO_TESTS_COLLECTED:  # args may leave either run empty
                status = status or child.returncode
    return status


def lane_session(width):
    def lanes(session):
        if width == "avx2" and "avx2" not in Path("/proc/cpuinfo").read_text().split():
            session.skip("this processor has no AVX2")
        venv(session, "test")
        build, site = build_preset(session, f"lanes-{width}")
        session.run(PYTHON, "tools/avx2_confined.py", str(build))
        digests = {}
        children = {key: subprocess.Popen([PYTHON, "tools/lane_outputs.py"], cwd=ROOT, env=env, text=True,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for key, env in [("default", os.environ), (width, with_site(site))]}  # at once
        for key, child in children.items():
            digests[key], errors = child.communicate()
            if child.returncode:
                session.error(f"lanes {width}: tools/lane_outputs.py failed under the {key} build:\n{errors}")
            (ROOT / "build" / f"lane_outputs_{key}.txt").write_text(digests[key])
        if digests[width] != digests["default"]:
            session.error(f"lanes {width}: output digests differ from the default build's "
                          f"(diff build/lane_outputs_default.txt build/lane_outputs_{width}.txt)")
        session.log(f"lanes {width}: {digests[width].count(chr(10))} output digests equal to the default build's")
        if pytest_against(site, session.posargs, build / "pytest.log"):
            session.error(f"lanes {width}: tests failed")

    lanes.__doc__ = (f"The module with MOVARI_LANES={width}: AVX2 confined to its unit, the default build's "
                     "output bits, the build-dependent tests.")
    return nox.session(name=f"lanes-{width}")(lanes)


for _width in ("portable", "sse2", "avx2"):
    lane_session(_width)


# The module the tests import must be the instrumented one, under both runtimes.
INSTRUMENTED = """
import subprocess, sys
import _movari_native as native

site = sys.argv[1]
assert native.__file__.startswith(site + "/"), f"not the sanitized build: {native.__file__}"
undefined = subprocess.run(["nm", "-D", "--undefined-only", native.__file__],
                           capture_output=True, text=True, check=True).stdout
assert "__asan_report_load8" in undefined and "__ubsan_handle_type_mismatch" in undefined, "not instrumented"
with open("/proc/self/maps") as maps:
    loaded = maps.read()
assert "libasan" in loaded and "libubsan" in loaded, "sanitizer runtimes not loaded"
print(f"Sanitized module: {native.__file__}")
"""


@nox.session
def sanitize(session):
    """The build-dependent tests, property tests included, against a build with the sanitizers.

    AddressSanitizer and UndefinedBehaviorSanitizer recover from no report: the first one ends
    the process that hit it, and any report fails the session, whatever pytest said. Reports go
    to the output, kept in build/sanitize/pytest.log; AddressSanitizer also writes its own under
    build/sanitize/reports, where those of child processes whose output a test captures are kept
    too. Leak detection is off (the interpreter keeps its objects at exit) and a failed
    allocation returns null, so that a huge request still ends in MemoryError as in the default
    build.

    The build is a unity build: CMake compiles the units of a target a few at a time as one, so
    that the instrumented code of the templates they all instantiate (pybind11's above all) is
    compiled a few times rather than once per unit, a third of the compile time; the AVX2 units,
    with flags of their own, are compiled apart as always.

    The tests marked `allocation_failure` are left out: the sanitizer's operator new ends the
    process on a request it cannot serve instead of throwing std::bad_alloc, so a test that
    expects MemoryError from the C++ allocator cannot pass under it (NumPy's allocations still
    fail softly). The tests marked `misaligned` run: arrays whose data is not aligned to their
    element type must give no report.
    """
    venv(session, "test")
    start = time.monotonic()
    build, site = build_preset(session, "sanitize")
    built = time.monotonic()
    # The interpreter is not instrumented, so the runtime is preloaded, and with it the C++
    # runtime: its exception entry points are wrapped when the sanitizer starts, before the
    # extension would load them.
    compiler = cache_entries(build)["CMAKE_CXX_COMPILER"]
    preload = []
    for runtime in ("libasan.so", "libstdc++.so"):
        preload.append(subprocess.run([compiler, f"-print-file-name={runtime}"], check=True, capture_output=True,
                                      text=True).stdout.strip())
        if not Path(preload[-1]).is_absolute():
            session.error(f"sanitize: {compiler} has no {runtime}")
    reports = build / "reports"
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir()
    env = {
        "LD_PRELOAD": ":".join(filter(None, [*preload, os.environ.get("LD_PRELOAD")])),
        "ASAN_OPTIONS": f"detect_leaks=0:allocator_may_return_null=1:log_path={reports}/asan",
        "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
        "PYTHONMALLOC": "malloc",  # Python's objects from malloc too: the sanitizer sees every allocation
    }
    session.run(PYTHON, "-c", INSTRUMENTED, str(site), env=with_site(site, env))
    # pytest captures Python's streams only, so that a report written to the process's own
    # stderr reaches the log even when it ends the process.
    log = build / "pytest.log"
    status = pytest_against(site, ["--capture=sys", *session.posargs], log, env, left_out=["allocation_failure"])
    ran = time.monotonic()
    texts = [log.read_text(errors="replace")]
    for report in sorted(reports.iterdir()):
        texts.append(report.read_text(errors="replace"))
        print(f"==== {report}\n{texts[-1]}")
    session.log(f"sanitize: build {built - start:.0f} s, test run {ran - built:.0f} s")
    # Warnings (a failed allocation returning null) are shown; errors fail the session.
    error = re.compile(r"ERROR: AddressSanitizer|runtime error:|^SUMMARY: ", re.MULTILINE)
    if any(error.search(text) for text in texts):
        session.error("sanitize: the sanitizers reported errors (above)")
    if status:
        session.error(f"sanitize: tests failed (pytest exit status {status})")


# ---- the C++ tests -------------------------------------------------------------------


@nox.session
def ctest(session):
    """The C++ tests of the numeric library under CTest, built by CMake alone from the ctest preset.

    A test per method family, written with Debian's doctest, which is installed with apt-get where
    it is missing.
    """
    venv(session, "test")  # CMake and Ninja, where the machine has none
    debian_packages(session, "doctest-dev")
    build, _ = preset("ctest")
    session.run("cmake", "--preset", "ctest", env=with_tools())
    session.run("cmake", "--build", str(build), env=with_tools())
    session.run(cache_entries(build)["CMAKE_CTEST_COMMAND"], "--test-dir", str(build), "--output-on-failure",
                "--no-tests=error", "--parallel", str(CORES), *session.posargs)
