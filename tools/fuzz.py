"""A fuzz campaign: hostile calls of all eight functions for a number of minutes.

The calls are those of the property tests (tests/support/hostile_calls.py), drawn by
Hypothesis without a fixed seed and without shrinking: hostile dtypes and
aligned layouts checked against the calling contract, and calls whose arrays
are passed in any layout, misaligned ones included, checked against the same
call with contiguous aligned arrays.

Each batch of calls runs in a child interpreter that reports every call on
its standard output, so that a crash (the child dies inside a call) or a hang
(a call outlives the timeout, and the child is killed) is counted and the
campaign goes on with a new child. The call in progress is kept in a file, so
every crash and hang comes with the call that caused it.

Usage (from the project's root): python -m tools.fuzz MINUTES [--jobs N] [--batch N] [--timeout SECONDS] [--out DIR]
"""

import argparse
import collections
import os
import selectors
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


# ---- child: one batch of calls of one function ---------------------------------------


def run_batch(name, examples, deadline, current):
    from hypothesis import HealthCheck, Phase, given, settings
    from hypothesis import strategies as st

    from tests.support import hostile_calls as hc

    def report(line):
        sys.stdout.write(line.replace("\n", " ") + "\n")
        sys.stdout.flush()

    def keep(text):
        (current.parent / f"violation-{name}-{os.getpid()}-{time.time_ns()}.txt").write_text(text)

    def checked(call):
        """The call's result or allowed error, or None when it broke the contract."""
        current.write_text(repr(call))
        report("start")
        try:
            outcome = hc.check_call(call)
        except Exception as exc:  # noqa: BLE001 - every other outcome is a finding
            report(f"violation {type(exc).__name__}: {exc}")
            keep(f"{type(exc).__name__}: {exc}\n{call!r}\n")
            return None
        report("end " + (type(outcome).__name__ if isinstance(outcome, BaseException) else "ok"))
        return outcome

    @st.composite
    def laid_out(draw):
        call = draw(hc.plain_calls(name))
        arrays = {k: v for k, v in call.kwargs.items()
                  if k in hc.ARRAY_ARGS[name] and getattr(v, "ndim", 0) > 0
                  and not (v.size == 0 and v.ndim > 1)}
        layouts = {k: draw(st.sampled_from(list(hc.LAYOUTS))) for k in arrays}
        return call, call.replace(",".join(sorted(set(layouts.values()))) or "plain",
                                  **{k: hc.LAYOUTS[layouts[k]](v) for k, v in arrays.items()})

    @settings(max_examples=examples, derandomize=False, database=None, deadline=None,
              phases=[Phase.generate], suppress_health_check=list(HealthCheck))
    @given(st.one_of(hc.hostile_calls(name), laid_out()))
    def batch(drawn):
        if time.time() > deadline:
            return
        if isinstance(drawn, hc.Call):
            checked(drawn)
            return
        plain, variant = drawn
        expected = checked(plain)
        got = checked(variant)
        if expected is not None and got is not None and not hc.same_outcome(expected, got):
            report(f"violation the layout changed the outcome: {variant.layout}")
            keep(f"the layout changed the outcome\n{plain!r}\n{variant!r}\n")

    batch()


# ---- parent: the campaign -------------------------------------------------------------


class Tally:
    def __init__(self):
        self.calls = 0
        self.crashes = 0
        self.hangs = 0
        self.violations = 0
        self.outcomes = collections.Counter()


class Child:
    def __init__(self, name, args, deadline, index):
        self.name = name
        self.current = args.out / f"current-{index}.txt"
        self.current.write_text("")
        self.stderr = args.out / f"stderr-{index}.txt"
        # The child works in args.out, where a core dump of a crash lands, and finds the
        # project's packages on PYTHONPATH.
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [str(ROOT), os.environ.get("PYTHONPATH")]))}
        with open(self.stderr, "wb") as err:
            self.proc = subprocess.Popen(
                [sys.executable, "-m", "tools.fuzz", "--child", name, "--batch", str(args.batch),
                 "--deadline", str(deadline), "--current", str(self.current)],
                stdout=subprocess.PIPE, stderr=err, cwd=args.out, env=env, start_new_session=True)
        self.pending = b""
        self.started = None  # when the call in progress began
        self.heard = time.monotonic()  # when the child last reported

    def lines(self):
        data = os.read(self.proc.stdout.fileno(), 65536)
        if not data:
            return None
        self.heard = time.monotonic()
        self.pending += data
        *complete, self.pending = self.pending.split(b"\n")
        return [line.decode(errors="replace") for line in complete]

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def close(self):
        self.proc.stdout.close()
        self.current.unlink()
        self.stderr.unlink()


def keep(args, kind, name, child, detail):
    """The call in progress and what the child wrote on stderr, kept as a finding."""
    path = args.out / f"{kind}-{name}-{child.proc.pid}.txt"
    path.write_text(f"{detail}\n{child.current.read_text()}\n\n{child.stderr.read_text(errors='replace')}")
    return path


def campaign(args):
    from tests.support.hostile_calls import FUNCTIONS

    args.out.mkdir(parents=True, exist_ok=True)
    deadline = time.time() + args.minutes * 60
    tallies = {name: Tally() for name in FUNCTIONS}
    findings = []
    sel = selectors.DefaultSelector()
    next_function = 0
    children = 0

    def launch():
        nonlocal next_function, children
        child = Child(FUNCTIONS[next_function % len(FUNCTIONS)], args, deadline, children)
        next_function += 1
        children += 1
        sel.register(child.proc.stdout, selectors.EVENT_READ, child)

    def finish(child, hung):
        sel.unregister(child.proc.stdout)
        tally = tallies[child.name]
        if hung:
            child.kill()
            if child.started is not None:
                tally.hangs += 1
                findings.append(("hang", child.name, keep(args, "hang", child.name, child, f"no answer in {args.timeout} s")))
        else:
            code = child.proc.wait()
            if child.started is not None or code != 0:
                tally.crashes += 1
                how = f"signal {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"
                findings.append(("crash", child.name, keep(args, "crash", child.name, child, how)))
        child.close()

    for _ in range(args.jobs):
        launch()
    while sel.get_map():
        for key, _ in sel.select(timeout=0.5):
            child = key.data
            lines = child.lines()
            if lines is None:
                finish(child, hung=False)
                if time.time() < deadline:
                    launch()
                continue
            tally = tallies[child.name]
            for line in lines:
                if line == "start":
                    child.started = time.monotonic()
                elif line.startswith("end "):
                    child.started = None
                    tally.calls += 1
                    tally.outcomes[line[4:]] += 1
                elif line.startswith("violation "):
                    if child.started is not None:
                        child.started = None
                        tally.calls += 1
                    tally.violations += 1
                    findings.append(("violation", child.name, line[10:]))
        # A call past the timeout is a hang; a child silent for long between calls
        # (stuck drawing) is replaced without counting against the module.
        now = time.monotonic()
        for key in list(sel.get_map().values()):
            child = key.data
            if (child.started is not None and now - child.started > args.timeout) or now - child.heard > 4 * args.timeout:
                finish(child, hung=True)
                if time.time() < deadline:
                    launch()
    return tallies, findings, children


def print_table(tallies, findings, children, minutes):
    header = f"{'function':<26}{'calls':>8}{'ok':>8}{'crashes':>9}{'hangs':>7}{'violations':>12}  exceptions"
    print(f"\nFuzz campaign: {minutes:g} min, {children} child processes\n")
    print(header)
    print("-" * len(header))
    total = Tally()
    for name, t in tallies.items():
        errors = ", ".join(f"{cls} {n}" for cls, n in t.outcomes.most_common() if cls != "ok")
        print(f"{name:<26}{t.calls:>8}{t.outcomes['ok']:>8}{t.crashes:>9}{t.hangs:>7}{t.violations:>12}  {errors}")
        total.calls += t.calls
        total.crashes += t.crashes
        total.hangs += t.hangs
        total.violations += t.violations
        total.outcomes.update(t.outcomes)
    print("-" * len(header))
    print(f"{'total':<26}{total.calls:>8}{total.outcomes['ok']:>8}{total.crashes:>9}{total.hangs:>7}"
          f"{total.violations:>12}")
    for kind, name, detail in findings[:40]:
        print(f"{kind}: {name}: {detail}")
    return total.crashes + total.hangs + total.violations


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("minutes", type=float, nargs="?")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="child processes at once (default: cores)")
    parser.add_argument("--batch", type=int, default=300, help="calls drawn per child (default: 300)")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds a call may take (default: 20)")
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "fuzz", help="where findings are kept")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--deadline", type=float, help=argparse.SUPPRESS)
    parser.add_argument("--current", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_batch(args.child, args.batch, args.deadline, args.current)
        return 0
    if args.minutes is None:
        parser.error("give the number of minutes")
    args.out = args.out.resolve()
    tallies, findings, children = campaign(args)
    return 1 if print_table(tallies, findings, children, args.minutes) else 0


if __name__ == "__main__":
    sys.exit(main())
