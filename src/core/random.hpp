// Seeded random source: MT19937 with the reference seeding, 53-bit uniforms
// from two engine outputs, and standard normals by the polar method with one
// cached spare. One source per call; nothing is global.
#pragma once

#include <cstdint>
#include <random>

namespace movari {

class SeededRandom {
public:
    explicit SeededRandom(std::uint32_t seed) : engine_(seed) {}

    // Next raw 32-bit output of the engine.
    std::uint32_t next_u32() { return static_cast<std::uint32_t>(engine_()); }

    // Uniform double in [0, 1) from two consecutive outputs.
    double uniform_01();

    // Uniform double in [a, b): U * (b - a) + a.
    double uniform(double a, double b) { return uniform_01() * (b - a) + a; }

    // Draw from N(0, 1); every second call returns the cached spare.
    double standard_normal();

private:
    std::mt19937 engine_;
    bool has_spare_ = false;
    double spare_ = 0.0;
};

}  // namespace movari
