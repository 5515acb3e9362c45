"""Check that AVX2 instructions stay in the AVX2 units of a module build.

Usage: python tools/avx2_confined.py BUILD_DIR...

Disassembles every object file linked into the module in each BUILD_DIR (a
CMake build directory of the project) and fails if a function outside the AVX2
units (the sources named *_avx2.cpp) contains a VEX-encoded instruction (any
mnemonic starting with "v", any ymm or zmm register), or if a function of such
a unit that the linker could take for another unit's copy does: an inline
function or template instance the other units also make. A unit's own
functions are its local ones and those whose names hold the namespace
movari::avx2. In a build with the units, each must show AVX2 code, so that the
check sees what it checks.
"""

import re
import subprocess
import sys
from pathlib import Path

AVX2_UNIT_SUFFIX = "_avx2.cpp.o"
OWN_NAMESPACE = "movari::avx2::"
VEX = re.compile(r"\t(v[a-z0-9]+\b|.*%[yz]mm)")


def vex_functions(obj):
    """Names of the functions of obj whose code has a VEX instruction."""
    listing = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", str(obj)], check=True,
                             capture_output=True, text=True).stdout
    found, current = set(), None
    for line in listing.splitlines():
        label = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if label:
            current = label.group(1)
        elif current is not None and VEX.search(line):
            found.add(current)
    return found


def local_functions(obj):
    """Names of the functions of obj that no other object can see."""
    table = subprocess.run(["nm", "-C", "--defined-only", str(obj)], check=True, capture_output=True,
                           text=True).stdout
    return {parts[2] for parts in (line.split(" ", 2) for line in table.splitlines())
            if len(parts) == 3 and parts[1] == "t"}


def check(build_dir):
    """Prints what was found in build_dir; returns the failures."""
    objects = sorted(Path(build_dir).glob("CMakeFiles/*.dir/**/*.o"))
    if not objects:
        return [f"no object files under {build_dir}/CMakeFiles"]
    failures, unit_seen = [], False
    for obj in objects:
        vex = vex_functions(obj)
        if obj.name.endswith(AVX2_UNIT_SUFFIX):
            unit_seen = True
            if not vex:
                failures.append(f"{obj}: no AVX2 code in the AVX2 unit")
            own = local_functions(obj)
            vex = {f for f in vex if f not in own and OWN_NAMESPACE not in f}
        failures += [f"{obj}: {name}" for name in sorted(vex)]
    if not failures:
        where = "only in the AVX2 units' own functions" if unit_seen else "nowhere (no AVX2 unit in this build)"
        print(f"{build_dir}: AVX2 instructions in {len(objects)} objects {where}")
    return failures


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__.split("\n\n")[1])
    failures = [f for build_dir in sys.argv[1:] for f in check(build_dir)]
    if failures:
        sys.exit("AVX2 instructions outside the AVX2 units' own functions:\n" + "\n".join(failures))
