"""How soon Ctrl-C stops each long computation.

Every case is a call that runs for a second or more. A child process runs it
again and again; the parent sends SIGINT at a random moment of each run
(uniform over the run's duration, measured first without interruption, so
the interrupts land in every loop of the call in proportion to its time) and
times how long the child takes to report KeyboardInterrupt. The table gives
the median and the largest delay over the interrupts of each case.

    .venv/bin/python -m benchmarks.bench_interrupt                 # every case, 20 interrupts each
    .venv/bin/python -m benchmarks.bench_interrupt --repeat 5 "ma_baseline" "ssa fast"
"""

import argparse
import random
import select
import signal
import statistics
import subprocess
import sys
import time

SETUP = """
import numpy as np
import _movari_native as mn
rng = np.random.default_rng(0)
"""

# name: (setup, call); a call that would run for hours is marked LONG and
# interrupted within its first few seconds instead.
LONG = 4.0
CASES = {
    "ma_baseline, n = 6e7": ("y = rng.standard_normal(60_000_000)", "mn.ma_baseline_decompose(y, 13, 12)"),
    "std, period given, n = 6e7": ("y = rng.standard_normal(60_000_000)", "mn.std_decompose(y, period=12)"),
    "std, period detected, impulse n = 2e5": (
        "y = np.zeros(200_000); y[0] = 1.0", "mn.std_decompose(y)", LONG),
    "std, period detected, noise n = 2e7": (
        "y = rng.standard_normal(20_000_000)", "mn.std_decompose(y)"),
    "cluster labelling, 20000 centroids": (
        "x = rng.standard_normal(100_000); c = rng.standard_normal((20_000, 3)).astype(np.float32)\n"
        "mu = np.zeros(3, np.float32); s = np.ones(3, np.float32); w = np.hanning(256)",
        "mn.gabor_cluster_decompose(x, c, mu, s, 256, 16, 256, w, True)", LONG),
    "cluster masked inverses, 400 clusters": (
        "x = rng.standard_normal(400_000); c = rng.standard_normal((400, 3)).astype(np.float32)\n"
        "mu = np.zeros(3, np.float32); s = np.full(3, 0.3, np.float32); w = np.hanning(1024)",
        "mn.gabor_cluster_decompose(x, c, mu, s, 1024, 256, 1024, w, True)"),
    "stft radix-2, n_fft 4096": (
        "x = rng.standard_normal(40_000_000); w = np.hanning(4096)", "mn.gabor_stft_rfft(x, 4096, 1024, 4096, w)"),
    "stft chirp-decided, n_fft 1000": (
        "x = rng.standard_normal(8_000_000); w = np.hanning(1000)", "mn.gabor_stft_rfft(x, 1000, 250, 1000, w)"),
    "stft direct, n_fft 20001": (
        "x = np.ones(30_001); w = np.ones(20_001)", "mn.gabor_stft_rfft(x, 20_001, 1, 20_001, w)", LONG),
    "istft radix-2, n_fft 4096": (
        "w = np.hanning(4096); Z = mn.gabor_stft_rfft(rng.standard_normal(20_000_000), 4096, 1024, 4096, w)",
        "mn.gabor_istft_rfft(Z, 4096, 1024, 4096, w, 20_000_000)"),
    "istft direct, n_fft 1000": (
        "w = np.hanning(1000); Z = mn.gabor_stft_rfft(rng.standard_normal(1_000_000), 1000, 250, 1000, w)",
        "mn.gabor_istft_rfft(Z, 1000, 250, 1000, w, 1_000_000)"),
    "vmd, n = 2e5": ("y = np.sin(np.arange(200_000) / 7.0)", "mn.vmd_decompose(y, 2000.0, 0.0, 3, 0, 1, 0.0, 200)"),
    # Two iterations: the time goes to NumPy's transforms (one forward, one
    # inverse per mode), which cannot be interrupted, and the loops between them.
    "vmd transforms, n = 4e6, K = 4": (
        "y = rng.standard_normal(4_000_000)", "mn.vmd_decompose(y, 2000.0, 0.0, 4, 0, 1, 0.0, 3)"),
    "ssa fast, N = 4e4, window 2e4": (
        "y = rng.standard_normal(40_000)", "mn.ssa_decompose(y, 20_000, 4, speed_mode='fast', power_iterations=4)"),
    "mssa fast, N = 1e4 x 8, window 5000": (
        "y = rng.standard_normal((10_000, 8))", "mn.mssa_decompose(y, 5000, 4, speed_mode='fast', power_iterations=4)"),
}

CHILD = SETUP + """
import signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)
exec(sys.argv[1])
call = compile(sys.argv[2], "<call>", "eval")
print("set", flush=True)
while True:
    try:
        if not sys.stdin.readline():
            break
        print("ready", flush=True)
        start = time.perf_counter()
        eval(call)
        print("finished", time.perf_counter() - start, flush=True)
    except KeyboardInterrupt:  # in the call, or just after a call that never polls
        print("interrupted", flush=True)
"""


def read_line(child, timeout):
    ready, _, _ = select.select([child.stdout], [], [], timeout)
    return child.stdout.readline().split() if ready else []


def measure(setup, call, repeat, rng, duration=None):
    child = subprocess.Popen([sys.executable, "-c", CHILD, setup, call], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        assert read_line(child, 600.0) == ["set"]
        if duration is None:
            runs = []
            for _ in range(2):  # the first run also pays for first touches of memory
                child.stdin.write("go\n")
                assert read_line(child, 60.0) == ["ready"]
                reply = read_line(child, 600.0)
                assert reply[0] == "finished", reply
                runs.append(float(reply[1]))
            duration = min(runs)
        delays = []
        for _ in range(repeat):
            child.stdin.write("go\n")
            assert read_line(child, 60.0) == ["ready"]
            time.sleep(rng.uniform(0.02, 0.95) * duration)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            reply = read_line(child, 600.0)
            delay = time.monotonic() - sent
            if reply == ["interrupted"]:
                delays.append(delay)
            elif reply and reply[0] == "finished":  # the signal was not seen before the call ended
                delays.append(delay)
                assert read_line(child, 60.0) == ["interrupted"]
        return duration, delays
    finally:
        child.kill()
        child.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", nargs="*", help="substrings of case names (default: every case)")
    parser.add_argument("--repeat", type=int, default=20, help="interrupts per case")
    args = parser.parse_args()
    rng = random.Random(0)
    print("| loop | call s | interrupts | median s | max s |")
    print("|---|---:|---:|---:|---:|")
    for name, (setup, call, *duration) in CASES.items():
        if args.cases and not any(c in name for c in args.cases):
            continue
        duration, delays = measure(setup, call, args.repeat, rng, *duration)
        if delays:
            print(f"| {name} | {'hours' if duration == LONG else f'{duration:.2f}'} | {len(delays)} | {statistics.median(delays):.3f} | "
                  f"{max(delays):.3f} |", flush=True)
        else:
            print(f"| {name} | {'hours' if duration == LONG else f'{duration:.2f}'} | 0 | | |", flush=True)


if __name__ == "__main__":
    main()
