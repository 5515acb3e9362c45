"""The series of a decomposition result, as to_frame and plot lay them out."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from types import ModuleType
from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray


class Part(NamedTuple):
    """One part of a result: its name, a title for a figure, and its samples, (n,) or (n, channels)."""

    name: str
    title: str
    values: NDArray[np.float64]


def parts_of(result: Mapping[str, object], caller: str) -> list[Part]:
    """The parts of a result: trend, season and residual, or one entry per VMD mode."""
    if "modes" in result and "omega" in result:
        modes = np.asarray(result["modes"], dtype=np.float64)
        omega = np.asarray(result["omega"], dtype=np.float64).ravel()
        if modes.ndim != 2 or len(omega) != len(modes):
            raise ValueError(f"{caller}: the modes must have shape (K, T) and omega K entries, "
                             f"got {modes.shape} and {omega.shape}.")
        return [Part(f"mode_{k}", f"mode {k} ({w:.4g} cycles/sample)", m) for k, (m, w) in enumerate(zip(modes, omega))]
    if not all(key in result for key in ("trend", "season", "residual")):
        raise TypeError(f'{caller} takes a result of a decomposition: a dict with "trend", "season" and '
                        f'"residual", or "modes" and "omega"; got keys {list(result)}.')
    parts = [Part(key, key, np.asarray(result[key], dtype=np.float64)) for key in ("trend", "season", "residual")]
    shapes = {p.values.shape for p in parts}
    if len(shapes) != 1 or parts[0].values.ndim not in (1, 2):
        raise ValueError(f"{caller}: trend, season and residual must have one shape, (n,) or (n, channels); "
                         f"got {[p.values.shape for p in parts]}.")
    return parts


def channel_names(count: int, channels: Sequence[str] | None, caller: str) -> list[str]:
    """The caller's channel names, or 0, 1, ... as text."""
    if channels is None:
        return [str(c) for c in range(count)]
    names = [str(c) for c in channels]
    if len(names) != count:
        raise ValueError(f"{caller}: {len(names)} channel names for {count} channels.")
    return names


def check_length(length: int, samples: int, what: str, caller: str) -> None:
    """A clear refusal of an index or observed series that does not fit the parts."""
    if length == samples:
        return
    hint = (" (vmd_decompose returns T - 1 samples for a series of odd length T: drop the last one)"
            if length == samples + 1 else "")
    raise ValueError(f"{caller}: the {what} has {length} entries, the result {samples} samples{hint}.")


def missing_extra(caller: str, module: str, extra: str) -> ImportError:
    """The ImportError of a helper whose optional dependency is not installed."""
    return ImportError(f'{caller} needs {module}, which is not installed: pip install "movari-native[{extra}]"')


def pyplot(caller: str) -> ModuleType:
    """``matplotlib.pyplot``, or the ImportError that names the extra to install."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as exc:
        raise missing_extra(caller, "matplotlib", "plot") from exc
    return plt
