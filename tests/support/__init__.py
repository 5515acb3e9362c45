"""Models and helpers shared by the tests, tools/ and benchmarks/: NumPy models of the methods
(dft_models, gabor_models, ssa_models), the hostile calls of the property tests and the fuzz
campaign (hostile_calls), and the probes of the numeric library run outside the module (chirp_probe)."""
