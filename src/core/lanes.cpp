/*
 * Decides from build macros whether wide lanes run, asking the processor only when neither macro
 * outcome is fixed.
 */
#include "core/lanes.hpp"

namespace movari {

bool wide_lanes() {
#if defined(MOVARI_AVX2_ALWAYS)
    return true;
#elif defined(MOVARI_AVX2_UNIT)
    // Concurrent first calls wait for this single initialisation.
    static const bool has_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has_avx2;
#else
    return false;
#endif
}

}  // namespace movari
