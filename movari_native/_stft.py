"""The Gabor spectrum with a window by name, its axes in the caller's units, and its picture."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

import _movari_native as native
from movari_native._gabor import stft_axes
from movari_native._parts import pyplot

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure


def window_samples(window: str | tuple[Any, ...] | ArrayLike, win_len: int) -> NDArray[np.float64]:
    """A window of ``win_len`` samples: a name or (name, parameter) tuple as ``scipy.signal.get_window`` takes it, periodic; or the samples themselves."""
    if isinstance(window, str | tuple):
        try:
            from scipy.signal import get_window
        except ImportError as exc:
            raise ImportError(
                f'a window by name ({window!r}) needs scipy, which is not installed: pip install '
                f'"movari-native[scipy]"; or pass the samples, for example numpy.hanning(win_len + 1)[:-1] '
                f'for a periodic Hann window.') from exc
        try:
            samples: NDArray[np.float64] = get_window(window, operator.index(win_len), fftbins=True)
        except (ValueError, TypeError) as exc:
            raise ValueError(f"unknown window {window!r}: {exc} (scipy.signal.get_window lists the names).") from None
        return np.asarray(samples, dtype=np.float64)
    return np.asarray(window, dtype=np.float64)


@dataclass(frozen=True, eq=False)
class Spectrum:
    """A short-time Fourier spectrum with its axes.

    Attributes
    ----------
    values
        complex64, (frames, ``n_fft // 2 + 1``): ``gabor_stft_rfft``'s result.
    times
        The centre of each frame in time units (samples when ``fs`` is 1).
    freqs
        The frequency of each bin in cycles per time unit.
    extent
        ``(left, right, bottom, top)`` for ``matplotlib``'s ``imshow`` with
        ``origin="lower"`` of ``abs(values).T``: each cell centred on its
        frame time and bin frequency.
    window
        The analysis window's samples.
    win_len, hop, n_fft, fs
        The settings the spectrum was made with.
    """

    values: NDArray[np.complex64]
    times: NDArray[np.float64]
    freqs: NDArray[np.float64]
    extent: tuple[float, float, float, float]
    window: NDArray[np.float64]
    win_len: int
    hop: int
    n_fft: int
    fs: float


def stft(
    x: ArrayLike,
    *,
    win_len: int,
    hop: int,
    n_fft: int | None = None,
    window: str | tuple[Any, ...] | ArrayLike = "hann",
    fs: float = 1.0,
) -> Spectrum:
    """The short-time Fourier spectrum of a real series, with its time and frequency axes.

    ``gabor_stft_rfft`` computes it: frame ``f`` covers the samples
    ``f * hop`` .. ``f * hop + win_len - 1`` (frames are not centred, only
    whole ones are taken), multiplied by the window, zero-padded to
    ``n_fft`` and transformed without scaling.

    Parameters
    ----------
    x
        The series, one-dimensional.
    win_len, hop
        Window length and frame advance in samples.
    n_fft
        Transform length, at least ``win_len``; ``None`` for ``win_len``. A
        power of two takes the fast transform.
    window
        A name, or a (name, parameter) tuple, as ``scipy.signal.get_window``
        takes them ("hann", "hamming", ("kaiser", 8.0), ...), in its periodic
        form (needs scipy: ``pip install "movari-native[scipy]"``); or the
        ``win_len`` samples of the window.
    fs
        Samples per time unit: times come in time units, frequencies in
        cycles per time unit.

    Returns
    -------
    Spectrum

    Raises
    ------
    ValueError
        For an unknown window name, and the arguments ``gabor_stft_rfft`` or
        ``stft_axes`` refuse.

    Examples
    --------
    >>> import numpy as np
    >>> s = stft(np.sin(2 * np.pi * 0.25 * np.arange(64)), win_len=16, hop=8, fs=4.0)
    >>> s.values.shape, float(s.freqs[np.abs(s.values[0]).argmax()])
    ((7, 9), 1.0)
    """
    win_len, hop = operator.index(win_len), operator.index(hop)
    n_fft = win_len if n_fft is None else operator.index(n_fft)
    samples = window_samples(window, win_len)
    values = native.gabor_stft_rfft(x, win_len, hop, n_fft, samples)
    times, freqs = stft_axes(len(values), win_len, hop, n_fft, fs)
    dt, df = hop / float(fs), float(fs) / n_fft
    extent = (float(times[0] - dt / 2) if len(times) else 0.0, float(times[-1] + dt / 2) if len(times) else 0.0,
              float(freqs[0] - df / 2), float(freqs[-1] + df / 2))
    return Spectrum(values, times, freqs, extent, samples, win_len, hop, n_fft, float(fs))


def plot_spectrogram(
    spectrum: Spectrum,
    *,
    time_unit: str | None = None,
    title: str | None = None,
    db: bool = True,
    ax: Axes | None = None,
) -> Figure:
    """The magnitude of a spectrum as an image over time and frequency, with a colour bar.

    Parameters
    ----------
    spectrum
        What ``stft`` returned.
    time_unit
        The time unit that ``fs`` counts samples in, for the axis labels
        ("s", "day", ...): time in it, frequency in cycles per it. ``None``:
        "sample" when ``fs`` is 1, else "time unit".
    title
        The title; ``None`` for one naming the window settings.
    db
        Magnitude in decibels (``20 log10``, floored 120 dB below the
        largest) rather than linear.
    ax
        The axes to draw on; ``None`` for a new figure.

    Returns
    -------
    matplotlib.figure.Figure
        The figure of ``ax``, or a new one made by ``matplotlib.pyplot``;
        without matplotlib an ImportError names the extra to install.
    """
    plt = pyplot("plot_spectrogram")
    if ax is None:
        _, ax = plt.subplots(layout="constrained", figsize=(10.0, 4.0))
    figure = ax.figure
    magnitude = np.abs(spectrum.values).astype(np.float64).T
    if db:
        top = float(magnitude.max()) if magnitude.size else 1.0
        magnitude = 20 * np.log10(np.maximum(magnitude, (top or 1.0) * 1e-6))
    image = ax.imshow(magnitude, origin="lower", aspect="auto", extent=spectrum.extent, interpolation="nearest")
    unit = time_unit or ("sample" if spectrum.fs == 1.0 else "time unit")
    ax.set_xlabel(f"time ({unit}, frame centre)")
    ax.set_ylabel(f"frequency (cycles/{unit})")
    ax.set_title(title if title is not None else
                 f"spectrogram: window {spectrum.win_len}, hop {spectrum.hop}, n_fft {spectrum.n_fft}")
    figure.colorbar(image, ax=ax, label="magnitude (dB)" if db else "magnitude")
    return cast("Figure", figure)
