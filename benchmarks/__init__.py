"""Benchmarks against peers, run as modules from the project's root: python -m benchmarks.NAME."""
