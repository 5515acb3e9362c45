"""Native C++ kernels for Movari."""

from collections.abc import Iterable
from typing import Literal, NotRequired, SupportsFloat, SupportsIndex, TypedDict, type_check_only

import numpy as np
from numpy.typing import ArrayLike, NDArray

# Integer arguments take int, bool and NumPy integers (anything with
# __index__); a Python float is refused at run time.
_Int = SupportsIndex
_Float = SupportsFloat | SupportsIndex
_Series = NDArray[np.float64]

# ---- ssa_decompose ----

@type_check_only
class SsaMeta(TypedDict):
    """Diagnostics of ``ssa_decompose``; keys in this order.

    method
        ``"SSA_NATIVE"``.
    window
        The embedding window as passed.
    rank
        The rank as passed (before clamping).
    components
        Number of elementary components the solver produced (triplets with a
        singular value above 1e-12; 0 for an all-zero series).
    singular_values
        Their singular values, in component order.
    trend_components
        The component indices summed into the trend, as used.
    season_components
        The component indices summed into the season, as used.
    native_solver
        ``"numpy-svd"`` (speed mode "exact") or ``"power-iteration"``
        ("fast").
    speed_mode
        The speed mode as passed.
    """

    method: Literal["SSA_NATIVE"]
    window: int
    rank: int
    components: int
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    native_solver: Literal["numpy-svd", "power-iteration"]
    speed_mode: Literal["exact", "fast"]

@type_check_only
class SsaResult(TypedDict):
    """Result of ``ssa_decompose``; keys in this order.

    trend
        Sum of the trend components, shape (N,).
    season
        Sum of the season components, shape (N,).
    residual
        ``(y - trend) - season``, shape (N,): the components in neither
        group and all the leading triplets do not explain.
    meta
        Diagnostics, see ``SsaMeta``.
    """

    trend: _Series
    season: _Series
    residual: _Series
    meta: SsaMeta

def ssa_decompose(
    y: ArrayLike,
    window: _Int,
    rank: _Int,
    trend_components: Iterable[_Int] = [],
    season_components: Iterable[_Int] = [],
    fs: _Float = 1.0,
    primary_period: _Float | None = None,
    season_freq_tol_ratio: _Float = 0.25,
    trend_freq_threshold: _Float | None = None,
    speed_mode: Literal["exact", "fast"] = "exact",
    power_iterations: _Int = 12,
    seed: _Int = 42,
) -> SsaResult:
    """Singular spectrum analysis of one series, grouped into trend and season.

    The series is embedded in its ``window`` x ``N - window + 1``
    trajectory matrix; its leading singular triplets become elementary
    components by diagonal averaging, and the components are summed into
    trend and season:

    - by the explicit index lists, when either is non-empty (used as given:
      duplicates count twice, indices outside the components are skipped);
    - by position when ``primary_period`` is ``None``: components 0 and 1
      form the trend, 2 and 3 the season;
    - otherwise by the dominant frequency of each component: at or below
      ``trend_freq_threshold`` it is trend, within
      ``season_freq_tol_ratio / primary_period`` of ``1 / primary_period``
      it is season, else it stays in the residual. An empty trend becomes
      component 0, an empty season the first component not in the trend.

    Parameters
    ----------
    y
        The series, one-dimensional, at least 4 samples; converted to float64.
    window
        Embedding window in samples, ``2 <= window < len(y)``.
    rank
        Number of singular triplets wanted, clamped to
        1 .. ``min(window, len(y) - window + 1)``.
    trend_components, season_components
        Explicit component indices of the trend and of the season.
    fs
        Sampling frequency in samples per time unit; component frequencies
        are in cycles per time unit. With ``fs <= 0`` every frequency is 0.
    primary_period
        The seasonal period in time units (samples when ``fs`` is 1.0), or
        ``None`` for the positional grouping. A period of 0 or less, NaN or
        infinite groups by frequency into a trend only (threshold 0.05 by
        default) and takes the season from the fallback.
    season_freq_tol_ratio
        Half-width of the season band relative to ``1 / primary_period``;
        the band is never narrower than 1e-8.
    trend_freq_threshold
        Highest frequency that still counts as trend, in cycles per time
        unit (never below 1e-8); ``None`` means a quarter of
        ``1 / primary_period``.
    speed_mode
        ``"exact"``: thin SVD by ``numpy.linalg.svd``. ``"fast"``: native
        power iteration with deflation from seeded random start vectors.
    power_iterations
        Iterations per triplet in "fast" mode; values below 2 act as 2.
    seed
        Seed of the "fast" mode's random start vectors, 0 .. 2**32 - 1.

    Returns
    -------
    SsaResult
        ``{"trend", "season", "residual", "meta": {"method", "window",
        "rank", "components", "singular_values", "trend_components",
        "season_components", "native_solver", "speed_mode"}}``.

    Raises
    ------
    ValueError
        For fewer than 4 samples, a window outside ``2 .. len(y) - 1`` or an
        unknown speed mode.
    """

# ---- std_decompose ----

@type_check_only
class StdComponents(TypedDict):
    """Per-sample cycle descriptors of ``std_decompose``; keys in this order.

    average_seasonal_shape
        Variant "STDR" with a non-empty series only: the normalised patterns
        of all cycles averaged position by position, shape (period,).
    dispersion
        The dispersion of the cycle each sample belongs to: the square root
        of the sum of squared deviations from the cycle mean (not divided by
        the cycle length); 0.0 for a cycle whose dispersion is not above
        ``eps``. Shape (n,).
    seasonal_shape
        The normalised pattern in force at each sample (the cycle's own for
        "STD", the average shape for "STDR"), shape (n,).
    """

    average_seasonal_shape: NotRequired[_Series]
    dispersion: _Series
    seasonal_shape: _Series

@type_check_only
class StdMeta(TypedDict):
    """Diagnostics of ``std_decompose``; keys in this order.

    method
        ``"STD_NATIVE"`` or ``"STDR_NATIVE"``, after the upper-cased variant.
    period
        The effective period in samples (0 for an empty series).
    n_cycles
        Number of cycles, ``ceil(n / period)`` (0 for an empty series).
    incomplete_cycle
        Whether the last cycle is shorter than the period.
    """

    method: Literal["STD_NATIVE", "STDR_NATIVE"]
    period: int
    n_cycles: int
    incomplete_cycle: bool

@type_check_only
class StdResult(TypedDict):
    """Result of ``std_decompose``; keys in this order.

    trend
        The mean of each cycle, repeated over the cycle, shape (n,).
    season
        Normalised pattern times dispersion, shape (n,).
    residual
        ``(y - trend) - season``, shape (n,); zero up to rounding for "STD".
    components
        Dispersion and shapes, see ``StdComponents``.
    meta
        Diagnostics, see ``StdMeta``.
    """

    trend: _Series
    season: _Series
    residual: _Series
    components: StdComponents
    meta: StdMeta

def std_decompose(
    y: ArrayLike,
    period: _Int | None = None,
    variant: str = "STD",
    max_period_search: _Int = 128,
    eps: _Float = 1e-12,
) -> StdResult:
    """Cycle-by-cycle level, dispersion and shape of one series.

    The series is cut into consecutive cycles of ``period`` samples (the
    last one may be shorter). Each cycle is described by its mean (the
    trend), its dispersion and its normalised pattern (deviations from the
    mean divided by the dispersion). "STD" rebuilds every cycle from its own
    pattern, so the residual is zero up to rounding; "STDR" rebuilds every
    cycle from the pattern averaged over all cycles, scaled by the cycle's
    own dispersion, and leaves the rest in the residual.

    Parameters
    ----------
    y
        The series, one-dimensional (any length, 0 included); converted to
        float64.
    period
        Cycle length in samples, clamped to 1 .. ``len(y)``; or ``None`` to
        detect it from the strongest bin of a direct DFT of the series
        (cost quadratic in the length): the bin's period rounded to whole
        samples, clamped to 2 .. ``min(max_period_search, len(y))``. A
        series of 1, 2 or 3 samples is one period without detection.
    variant
        ``"STD"`` or ``"STDR"``, in any letter case.
    max_period_search
        Upper bound of a detected period in samples; a given ``period`` is
        not capped.
    eps
        Cycles whose dispersion is not above ``eps`` count as flat: their
        dispersion is reported as 0.0 and their pattern is zero.

    Returns
    -------
    StdResult
        ``{"trend", "season", "residual", "components":
        {["average_seasonal_shape"], "dispersion", "seasonal_shape"},
        "meta": {"method", "period", "n_cycles", "incomplete_cycle"}}``.

    Raises
    ------
    ValueError
        For a variant other than "STD" or "STDR".
    """

# ---- ma_baseline_decompose ----

@type_check_only
class MaBaselineParams(TypedDict):
    """The settings in effect for ``ma_baseline_decompose``.

    trend_window
        The effective moving-average window in samples: odd and at least 1
        (the requested width after clamping, not the width as passed).
    season_period
        The season period in samples, or ``None`` when no season was
        estimated (also when a period of 0 or less was passed).
    """

    trend_window: int
    season_period: int | None

@type_check_only
class MaBaselineMeta(TypedDict):
    """Diagnostics of ``ma_baseline_decompose``.

    method
        ``"MA_BASELINE_NATIVE"``.
    params
        The effective settings, see ``MaBaselineParams``.
    """

    method: Literal["MA_BASELINE_NATIVE"]
    params: MaBaselineParams

@type_check_only
class MaBaselineResult(TypedDict):
    """Result of ``ma_baseline_decompose``; keys in this order.

    trend
        Centred moving average of the zero-padded series, shape (n,).
    season
        Centred phase means of the detrended series, shape (n,); zeros when
        no season is estimated.
    residual
        ``(y - trend) - season``, shape (n,).
    meta
        Diagnostics, see ``MaBaselineMeta``.
    """

    trend: _Series
    season: _Series
    residual: _Series
    meta: MaBaselineMeta

def ma_baseline_decompose(y: ArrayLike, trend_window: _Int, season_period: _Int | None = None) -> MaBaselineResult:
    """Moving-average trend, phase-mean season and residual of one series.

    The trend is the centred box average over ``trend_window`` samples of the
    series padded with zeros on both sides: every value is divided by the
    full window width, so the first and last ``trend_window // 2`` values are
    pulled toward zero. The season is the mean of the detrended series at
    each phase ``i % season_period``, shifted to mean 0 over the samples.
    trend + season + residual reproduces ``y`` up to rounding.

    Parameters
    ----------
    y
        The series, one-dimensional (any length, 0 included); converted to
        float64.
    trend_window
        Width of the moving-average window in samples. Values of 0 or less
        act as 1 (the trend is then ``y`` itself); an even width is raised
        by one.
    season_period
        Period of the season in samples, or ``None`` for no season. A period
        of 0 or less means no season; a period of ``len(y)`` or more gives
        every sample a phase of its own.

    Returns
    -------
    MaBaselineResult
        ``{"trend", "season", "residual", "meta": {"method", "params":
        {"trend_window", "season_period"}}}``.
    """

# ---- mssa_decompose ----

@type_check_only
class MssaComponents(TypedDict):
    """The modes of ``mssa_decompose``.

    modes
        Every elementary mode, shape (m, N, C): element [i, t, c] is channel
        c of mode i at time t.
    """

    modes: NDArray[np.float64]

@type_check_only
class MssaMeta(TypedDict):
    """Diagnostics of ``mssa_decompose``; keys in this order.

    method
        ``"MSSA_NATIVE"``.
    window
        The embedding window as passed.
    rank
        The number of modes requested after clamping.
    n_channels
        Number of channels C.
    singular_values
        The singular values of the m modes, in mode order.
    trend_components
        The mode indices summed into the trend, as used.
    season_components
        The mode indices summed into the season, as used.
    dominant_frequencies
        The dominant frequency of each mode's channel mean, in cycles per
        time unit.
    native_solver
        ``"numpy-svd"`` (speed mode "exact") or ``"power-iteration"``
        ("fast").
    speed_mode
        The speed mode as passed.
    """

    method: Literal["MSSA_NATIVE"]
    window: int
    rank: int
    n_channels: int
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    dominant_frequencies: list[float]
    native_solver: Literal["numpy-svd", "power-iteration"]
    speed_mode: Literal["exact", "fast"]

@type_check_only
class MssaResult(TypedDict):
    """Result of ``mssa_decompose``; keys in this order.

    trend
        Sum of the trend modes, shape (N, C).
    season
        Sum of the season modes, shape (N, C).
    residual
        ``(y - trend) - season``, shape (N, C).
    components
        All modes, see ``MssaComponents``.
    meta
        Diagnostics, see ``MssaMeta``.
    """

    trend: NDArray[np.float64]
    season: NDArray[np.float64]
    residual: NDArray[np.float64]
    components: MssaComponents
    meta: MssaMeta

def mssa_decompose(
    y: ArrayLike,
    window: _Int,
    rank: _Int,
    trend_components: Iterable[_Int] = [],
    season_components: Iterable[_Int] = [],
    fs: _Float = 1.0,
    primary_period: _Float | None = None,
    season_freq_tol_ratio: _Float = 0.25,
    trend_freq_threshold: _Float | None = None,
    speed_mode: Literal["exact", "fast"] = "exact",
    power_iterations: _Int = 12,
    seed: _Int = 42,
) -> MssaResult:
    """Multichannel singular spectrum analysis: channels sharing one set of modes.

    The channels' trajectory matrices are stacked and share one set of
    singular triplets, so every elementary mode is a multichannel series.
    The modes are grouped into trend and season with the rules of
    ``ssa_decompose``, the frequency of a mode being the dominant frequency
    of its channel mean.

    Parameters
    ----------
    y
        The channels, a two-dimensional array of shape (N, C): time along
        axis 0, at least 4 samples, at least 2 channels.
    window
        Embedding window in samples, ``2 <= window < N``.
    rank
        Number of modes wanted, clamped to
        1 .. ``min(C * window, N - window + 1)``.
    trend_components, season_components, fs, primary_period, season_freq_tol_ratio, trend_freq_threshold
        As for ``ssa_decompose``.
    speed_mode, power_iterations, seed
        As for ``ssa_decompose``.

    Returns
    -------
    MssaResult
        ``{"trend", "season", "residual", "components": {"modes"}, "meta":
        {"method", "window", "rank", "n_channels", "singular_values",
        "trend_components", "season_components", "dominant_frequencies",
        "native_solver", "speed_mode"}}``.

    Raises
    ------
    ValueError
        For an array that is not two-dimensional, fewer than 4 samples,
        fewer than 2 channels, a window outside ``2 .. N - 1`` or an unknown
        speed mode.
    """

# ---- vmd_decompose ----

@type_check_only
class VmdComponents(TypedDict):
    """The modes of ``vmd_decompose``, again.

    modes
        The same values as the top-level "modes", in a separate array.
    """

    modes: NDArray[np.float64]

@type_check_only
class VmdMeta(TypedDict):
    """Diagnostics of ``vmd_decompose``; keys in this order.

    method
        ``"VMD_NATIVE"``.
    iterations
        Number of iterations performed (0 when none ran).
    omega
        The final centre frequencies, in cycles per sample.
    """

    method: Literal["VMD_NATIVE"]
    iterations: int
    omega: list[float]

@type_check_only
class VmdResult(TypedDict):
    """Result of ``vmd_decompose``; keys in this order.

    modes
        The modes in time, shape (K, T) with T the series length rounded
        down to an even number.
    omega
        The final centre frequencies, shape (1, K), in cycles per sample
        between 0 and 0.5.
    components
        The modes again, see ``VmdComponents``.
    meta
        Diagnostics, see ``VmdMeta``.
    """

    modes: NDArray[np.float64]
    omega: NDArray[np.float64]
    components: VmdComponents
    meta: VmdMeta

def vmd_decompose(
    y: ArrayLike,
    alpha: _Float,
    tau: _Float,
    K: _Int,
    DC: _Int,
    init: _Int,
    tol: _Float,
    max_iter: _Int = 500,
    seed: _Int = 42,
) -> VmdResult:
    """Variational mode decomposition into K band-limited modes.

    Alternating-direction updates on the one-sided spectrum of the mirrored
    series: each mode is a Wiener-filter-like update around its centre
    frequency, each centre frequency moves to the power-weighted mean
    frequency of its mode, and a Lagrange multiplier enforces exact
    reconstruction when ``tau`` is positive. The transforms are NumPy's FFT.

    Parameters
    ----------
    y
        The series, one-dimensional, at least 4 samples; an odd-length
        series loses its last sample.
    alpha
        Bandwidth penalty, the same for every mode: larger values give
        narrower modes.
    tau
        Step of the dual ascent; 0 leaves the multiplier at zero (no exact
        reconstruction).
    K
        Number of modes; values below 1 act as 1.
    DC
        Non-zero: the first mode's centre frequency is held at 0.
    init
        Start of the centre frequencies: 1 spreads them evenly over
        [0, 0.5), 2 draws them log-uniformly between 1/T and 0.5 from
        ``seed`` (sorted ascending), any other value starts them all at 0.
    tol
        Stop when the mean squared change of the mode spectra is at most
        ``tol``. A tolerance of 4 or more, or one not finite, runs no
        iteration at all: the modes are zero and "omega" is the start.
    max_iter
        At most ``max(max_iter, 2) - 1`` iterations run.
    seed
        Seed of the random start (``init`` 2 only), 0 .. 2**32 - 1.

    Returns
    -------
    VmdResult
        ``{"modes", "omega", "components": {"modes"}, "meta": {"method",
        "iterations", "omega"}}``.

    Raises
    ------
    ValueError
        For fewer than 4 samples.
    """

# ---- Gabor transforms ----

def gabor_stft_rfft(x: ArrayLike, win_len: _Int, hop: _Int, n_fft: _Int, window: ArrayLike) -> NDArray[np.complex64]:
    """Short-time Fourier transform of a real series, non-negative frequencies.

    Frame f covers samples ``f * hop .. f * hop + win_len - 1`` (frames are
    not centred and only whole frames are taken; a series shorter than the
    window gives one frame, zero-filled past its end). Each frame is
    multiplied by ``window``, zero-padded to ``n_fft`` samples and
    transformed without scaling, in double precision; a power of two
    ``n_fft`` takes the fast transform, any other length a direct DFT
    (cost quadratic in ``n_fft``).

    Parameters
    ----------
    x
        The series, one-dimensional (any length, 0 included).
    win_len
        Window length in samples, at least 1.
    hop
        Frame advance in samples, at least 1.
    n_fft
        Transform length, at least ``win_len``.
    window
        The analysis window, one-dimensional, exactly ``win_len`` samples.

    Returns
    -------
    numpy.ndarray
        complex64 array of shape (n_frames, ``n_fft // 2 + 1``), one row per
        frame; bin k is the frequency ``k / n_fft`` cycles per sample.
        n_frames is 1 when ``len(x) < win_len``, else
        ``(len(x) - win_len) // hop + 1``.

    Raises
    ------
    ValueError
        For a bad ``win_len``, ``hop`` or ``n_fft``, or a window of another
        shape.
    """

def gabor_istft_rfft(
    Z: ArrayLike, win_len: _Int, hop: _Int, n_fft: _Int, window: ArrayLike, length: _Int
) -> NDArray[np.float64]:
    """Inverse of ``gabor_stft_rfft`` by windowed overlap-add.

    Every frame is transformed back (the negative frequencies rebuilt as
    conjugates), multiplied by ``window`` and added at its place; the sum is
    divided by the sum of the squared window over the frames covering each
    sample. Samples where that sum is not above 1e-12 (after the last whole
    frame, or where the window is zero) come back as 0.0.

    Parameters
    ----------
    Z
        The spectrum, two-dimensional: one row per frame (any number,
        0 included), ``n_fft // 2 + 1`` columns; converted to complex64.
    win_len, hop, n_fft
        As for ``gabor_stft_rfft``.
    window
        The synthesis window (the analysis window of the forward
        transform), exactly ``win_len`` samples.
    length
        Number of samples to return, at least 0.

    Returns
    -------
    numpy.ndarray
        float64 array of shape (length,).

    Raises
    ------
    ValueError
        For a spectrum that is not two-dimensional or has another number of
        columns, bad scalar arguments, or a window of another shape.
    """

@type_check_only
class GaborClusterMeta(TypedDict):
    """Diagnostics of ``gabor_cluster_decompose``; keys in this order.

    method
        ``"GABOR_CLUSTER_NATIVE"``.
    n_clusters
        Number of centroids (not the number used).
    used_clusters
        Indices of the clusters that yielded a component, ascending.
    max_clusters
        The cap as passed when it is 0 or more, else ``None``.
    """

    method: Literal["GABOR_CLUSTER_NATIVE"]
    n_clusters: int
    used_clusters: list[int]
    max_clusters: int | None

@type_check_only
class GaborClusterResult(TypedDict):
    """Result of ``gabor_cluster_decompose``; keys in this order.

    trend
        Sum of the components whose centroid frequency is at or below
        ``trend_freq_thr``, shape (N,).
    season
        Sum of the other components, shape (N,).
    residual
        ``x`` minus the sum of all components, shape (N,).
    components
        One array of shape (N,) per cluster that owns a bin, under
        ``"Cluster_<index>"``, in ascending cluster index.
    meta
        Diagnostics, see ``GaborClusterMeta``.
    """

    trend: _Series
    season: _Series
    residual: _Series
    components: dict[str, _Series]
    meta: GaborClusterMeta

def gabor_cluster_decompose(
    x: ArrayLike,
    centroids: ArrayLike,
    mu: ArrayLike,
    sigma: ArrayLike,
    win_len: _Int,
    hop: _Int,
    n_fft: _Int,
    window: ArrayLike,
    use_log_amp: bool,
    max_clusters: _Int = -1,
    trend_freq_thr: _Float = 0.08,
) -> GaborClusterResult:
    """Components from a nearest-centroid partition of the Gabor spectrum.

    Every bin of ``gabor_stft_rfft(x, win_len, hop, n_fft, window)`` is
    described by three features, standardised as ``(feature - mu) /
    sigma``: time (0 at the first frame, 1 at the last), frequency (0 at
    bin 0, 1 at the last bin) and amplitude (the magnitude, or
    ``log(1 + magnitude)``). Each bin goes to the nearest centroid (the
    lower index on a tie); the inverse transform of a cluster's bins is its
    component. The model is applied, not fitted.

    Parameters
    ----------
    x
        The series, one-dimensional (any length, 0 included).
    centroids
        Cluster centres in standardised feature units, shape (K, 3), K >= 1,
        columns (time, frequency, amplitude); converted to float32.
    mu, sigma
        Feature means and scales, shape (3,); a scale whose magnitude is not
        above 1e-12 acts as 1.
    win_len, hop, n_fft, window
        As for ``gabor_stft_rfft``.
    use_log_amp
        Use ``log(1 + magnitude)`` as the amplitude feature.
    max_clusters
        Only the clusters with the most spectral energy yield components, at
        most this many; a negative value uses every cluster.
    trend_freq_thr
        A component whose centroid frequency, mapped back to the 0 .. 1
        frequency scale (``sigma[1] * centroids[k, 1] + mu[1]``), is at or
        below this value goes to the trend, the others to the season.

    Returns
    -------
    GaborClusterResult
        ``{"trend", "season", "residual", "components": {"Cluster_<k>",
        ...}, "meta": {"method", "n_clusters", "used_clusters",
        "max_clusters"}}``.

    Raises
    ------
    ValueError
        For a model of the wrong shape, no centroid, bad transform settings
        or a window of another shape.
    """
