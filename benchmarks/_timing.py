"""Small timing helpers shared by the benchmark scripts."""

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
