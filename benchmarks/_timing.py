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
