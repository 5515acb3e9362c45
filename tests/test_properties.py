"""Properties every function keeps for hostile arguments.

Hostile sizes, values, dtypes, layouts and integer settings (tests/support/hostile_calls.py)
must end in a result or an allowed exception, leave the arguments as they were,
return new arrays that own their memory, keep the identities that define the
residuals, and give the same bits whatever the memory layout of an argument.
"""

import numpy as np
import pytest

pytest.importorskip("hypothesis", reason="needs the test extra")
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tests.conftest import tiered
from tests.support.hostile_calls import (
    ARRAY_ARGS,
    FUNCTIONS,
    LAYOUTS,
    MISALIGNED_LAYOUTS,
    check_call,
    hostile_calls,
    plain_calls,
    same_outcome,
)

# Fixed examples, so that every run of the suite tries the same calls.
settings.register_profile(
    "properties",
    derandomize=True,
    max_examples=80,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
PROPERTIES = settings.get_profile("properties")
# Each example of the layout tests calls the function once per layout and argument.
LAYOUT_PROPERTIES = settings(PROPERTIES, max_examples=40)

ALIGNED_LAYOUTS = [layout for layout in LAYOUTS if layout not in MISALIGNED_LAYOUTS]
# The fast tier keeps the properties of the cheapest function.
TIERED_FUNCTIONS = tiered(FUNCTIONS, set(FUNCTIONS) - {"ma_baseline_decompose"})


@pytest.mark.parametrize("name", TIERED_FUNCTIONS)
@PROPERTIES
@given(data=st.data())
def test_contract_holds_for_hostile_arguments(name, data):
    # check_call raises ContractViolation, or lets an error of another class through.
    check_call(data.draw(hostile_calls(name)))


def check_layouts_keep_the_bits(call, layouts):
    """Each array argument alone, then all of them, in each layout: the outcome of `call`."""
    expected = check_call(call)
    for layout in layouts:
        changed = {}
        for arg, value in call.kwargs.items():
            if not isinstance(value, np.ndarray) or value.ndim == 0 or arg not in ARRAY_ARGS[call.name]:
                continue
            if (layout == "fortran" and value.ndim < 2) or (layout == "list" and value.size == 0 and value.ndim > 1):
                continue  # the same array, or a list NumPy reads with fewer axes
            changed[arg] = LAYOUTS[layout](value)
            if layout in MISALIGNED_LAYOUTS and value.size:
                assert not changed[arg].flags.aligned
            alone = call.replace(layout, **{arg: changed[arg]})
            assert same_outcome(check_call(alone), expected), alone
        if len(changed) > 1:
            together = call.replace(layout, **changed)
            assert same_outcome(check_call(together), expected), together


@pytest.mark.parametrize("name", TIERED_FUNCTIONS)
@LAYOUT_PROPERTIES
@given(data=st.data())
def test_layouts_give_the_bits_of_an_aligned_contiguous_copy(name, data):
    check_layouts_keep_the_bits(data.draw(plain_calls(name)), ALIGNED_LAYOUTS)


@pytest.mark.misaligned
@pytest.mark.parametrize("name", TIERED_FUNCTIONS)
@LAYOUT_PROPERTIES
@given(data=st.data())
def test_misaligned_arrays_give_the_bits_of_an_aligned_copy(name, data):
    check_layouts_keep_the_bits(data.draw(plain_calls(name)), MISALIGNED_LAYOUTS)
