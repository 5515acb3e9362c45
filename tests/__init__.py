"""The test suite, a package so that its helpers (tests.support) import alike from the tests, tools/ and benchmarks/."""
