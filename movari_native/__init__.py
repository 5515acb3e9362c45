"""Helpers around the ``_movari_native`` decompositions.

- ``decompose``: any method of the module on a pandas Series, DataFrame or array,
  with the period from the index, missing values interpolated or filled, and
  seasons with their harmonics.
- ``Decomposition``: a series split into parts on the caller's index, with
  ``plot()`` and ``to_frame()``.
- ``to_frame``: a result as a pandas DataFrame on the caller's index.
- ``plot``: a result as a matplotlib Figure, one panel per part or mode.
- ``stft``, ``plot_spectrogram``: the Gabor spectrum with a window by name and
  its axes, and its picture.
- ``stft_axes``: the time of each frame's centre and the frequency of each
  bin of a ``gabor_stft_rfft`` spectrum.
- ``fit_gabor_clusters``: the centroids, means and scales that
  ``gabor_cluster_decompose`` needs, fitted to a series' own spectrum.
- ``movari_native.many_series``: many series decomposed on Dask workers, also
  the command ``movari-many-series``; ``read_results`` reads its output
  directory back as ``Decomposition`` results.

None of them changes a result of the module: they read its results or call it
as it is. NumPy is the only requirement; ``to_frame`` needs pandas
(``pip install "movari-native[pandas]"``), ``plot`` matplotlib
(``pip install "movari-native[plot]"``) and ``many_series`` Dask
(``pip install "movari-native[dask]"``).
"""

from movari_native._decompose import decompose
from movari_native._decomposition import Decomposition
from movari_native._frame import to_frame
from movari_native._gabor import fit_gabor_clusters, stft_axes
from movari_native._plot import plot
from movari_native._stft import Spectrum, plot_spectrogram, stft
from movari_native._store import read_results

__all__ = [
    "Decomposition", "Spectrum", "decompose", "fit_gabor_clusters", "plot", "plot_spectrogram", "read_results",
    "stft", "stft_axes", "to_frame",
]
