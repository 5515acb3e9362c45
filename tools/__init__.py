"""The developer's scripts; those that import the project's packages run as modules from the root (python -m tools.NAME)."""
