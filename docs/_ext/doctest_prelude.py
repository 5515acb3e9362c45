# What every example of the pages may use without importing it: the docs build's doctests
# (conf.py) and the test suite (tests/test_doc_examples.py) both start each page with it.
# The helpers' docstring examples call them by name, as in their module.
import numpy as np

import _movari_native as mn
import movari_native as mv
from movari_native import decompose, fit_gabor_clusters, plot, plot_spectrogram, read_results, stft, stft_axes, to_frame
