"""Small timing helpers shared by the benchmark scripts."""

import importlib.util
import math
import time


def best_time(fn, repeat=5, min_total=0.2):
    """Best wall time of fn() over `repeat` rounds, each looping until min_total/repeat seconds."""
    fn()  # warm up (imports, first-touch allocations)
    best = float("inf")
    for _ in range(repeat):
        loops = 0
        start = time.perf_counter()
        while True:
            fn()
            loops += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_total / repeat:
                break
        best = min(best, elapsed / loops)
    return best


def interleaved_best(calls, rounds=5, min_time=0.05, budget=None):
    """{name: best seconds per call} of calls ({name: fn}) timed in turns, in one process.

    Each round times every call once, looped to at least min_time, and the
    order rotates from round to round: a change of the machine's load during
    the run reaches every contestant alike, and the best of the rounds is the
    least disturbed. With a budget in seconds, rounds that would not fit in it
    are dropped, down to three.
    """
    names = list(calls)
    once, loops = {}, {}
    for name in names:
        # The first call warms up (imports, compilation, first-touch
        # allocations); a short one is timed again.
        for _ in range(2):
            start = time.perf_counter()
            calls[name]()
            once[name] = max(time.perf_counter() - start, 1e-9)
            if once[name] > 1.0:
                break
        loops[name] = max(1, math.ceil(min_time / once[name]))
    if budget is not None:
        one_round = sum(loops[name] * once[name] for name in names)
        rounds = max(3, min(rounds, int(budget // one_round)))
    best = dict.fromkeys(names, float("inf"))
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            fn = calls[name]
            start = time.perf_counter()
            for _ in range(loops[name]):
                fn()
            best[name] = min(best[name], (time.perf_counter() - start) / loops[name])
    return best


def other_build(path):
    """Another build of the module, loaded from its extension file under a name of its own, so that
    it can be timed beside the one imported as _movari_native (a --before option)."""
    spec = importlib.util.spec_from_file_location("before._movari_native", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def print_table(title, header, rows):
    """Print rows (sequences of str/float) under a header, floats as seconds or ratios."""
    def fmt(v):
        if isinstance(v, float):
            return f"{v:.3e}" if v < 0.01 or v >= 1000 else f"{v:.4f}"
        return str(v)

    cells = [[fmt(v) for v in row] for row in rows]
    widths = [max(len(h), *(len(r[i]) for r in cells)) for i, h in enumerate(header)]
    print(f"\n{title}")
    print("  ".join(h.rjust(w) for h, w in zip(header, widths)))
    for r in cells:
        print("  ".join(c.rjust(w) for c, w in zip(r, widths)))


def machine_line():
    """Date, CPU, core count, load and versions: the heading of a table for the README."""
    import datetime
    import os
    import platform

    import numpy

    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as fh:
            cpu = next(line.split(":", 1)[1].strip() for line in fh if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    load = f", load average {os.getloadavg()[0]:.1f} at the start" if hasattr(os, "getloadavg") else ""
    return (f"Measured {datetime.date.today().isoformat()} on {cpu} ({os.cpu_count()} cores{load}), "
            f"Python {platform.python_version()}, NumPy {numpy.__version__}")


def print_markdown(header, rows):
    """A Markdown table: floats with three significant digits, numeric columns right-aligned."""
    def fmt(v):
        return f"{v:.3g}" if isinstance(v, float) else str(v)

    def numeric(text):
        try:
            float(text)
        except ValueError:
            return text == ""
        return True

    cells = [[fmt(v) for v in row] for row in rows]
    right = [all(numeric(r[i]) for r in cells) for i in range(len(header))]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---:" if r else "---" for r in right) + "|")
    for r in cells:
        print("| " + " | ".join(r) + " |", flush=True)
