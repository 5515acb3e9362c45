"""Progress of long work: a live bar on a terminal, plain lines elsewhere.

A bar redrawn with carriage returns is only readable on a terminal; in a log
file or a pipe it becomes one long line of frames. Elsewhere the progress is
one plain line at every tenth of the work and at least once a minute.
"""

from __future__ import annotations

import sys
import time
from collections.abc import Callable
from typing import TextIO

BAR_WIDTH = 30
REDRAW_SECONDS = 0.1
PLAIN_SECONDS = 60.0


class Progress:
    """`total` units of work named `label`, reported on `stream` (stderr by default) as they are done.

    `advance(amount, detail)` adds done work; `detail` ("12 of 30 files")
    is shown beside the share. `close()` ends the report with a last line.
    """

    def __init__(self, label: str, total: float, stream: TextIO | None = None,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.label, self.total = label, float(total)
        self.stream = stream if stream is not None else sys.stderr
        self.live = bool(getattr(self.stream, "isatty", lambda: False)())
        self.clock = clock
        self.start = self.last_shown = clock()
        self.done = 0.0
        self.tenths_shown = 0
        self.detail = ""

    def share(self) -> float:
        return min(1.0, self.done / self.total) if self.total > 0 else 1.0

    def line(self) -> str:
        share = self.share()
        detail = f", {self.detail}" if self.detail else ""
        return f"{self.label}: {100 * share:3.0f} %{detail}, {self.clock() - self.start:.1f} s"

    def advance(self, amount: float = 1.0, detail: str = "") -> None:
        self.done += amount
        self.detail = detail or self.detail
        now = self.clock()
        if self.live:
            if now - self.last_shown >= REDRAW_SECONDS:
                self.draw()
                self.last_shown = now
            return
        tenths = int(10 * self.share())
        if tenths > self.tenths_shown or now - self.last_shown >= PLAIN_SECONDS:
            self.tenths_shown = tenths
            self.last_shown = now
            if tenths < 10:  # the line at 100 % is close()'s
                self.print(self.line())

    def draw(self) -> None:
        filled = int(BAR_WIDTH * self.share())
        self.stream.write(f"\r[{'#' * filled}{' ' * (BAR_WIDTH - filled)}] {self.line()}\x1b[K")
        self.stream.flush()

    def print(self, text: str) -> None:
        """A line of other output (a report) that must not be mixed into a live bar."""
        if self.live:
            self.stream.write("\r\x1b[K")
        self.stream.write(text + "\n")
        self.stream.flush()
        if self.live:
            self.draw()

    def close(self) -> None:
        if self.live:
            self.draw()
            self.stream.write("\n")
            self.stream.flush()
        else:
            self.print(self.line())
