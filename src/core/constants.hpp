// Numeric constants shared by the decompositions, each named once.
#pragma once

namespace movari {

// 2 pi as the double the angles of every transform and estimate start from.
constexpr double kTwoPi = 6.283185307179586;

// Machine epsilon of double precision, 2^-52.
constexpr double kMachineEps = 2.220446049250313e-16;

// ln(1/2), the log-spaced initial centre frequencies of the variational decomposition.
constexpr double kLnHalf = -0.6931471805599453;

// 2^32 and 2^64: the scale factors that join two 32-bit draws into a uniform in [0, 1).
constexpr double kTwoPow32 = 4294967296.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// The largest double below 1.0, where a uniform draw that rounds up to 1.0 lands.
constexpr double kBelowOne = 0.9999999999999999;

// ---- subspace solvers ----

// The exact solver skips a singular value at or below this (a signed test).
constexpr double kExactSingularFloor = 1e-12;

// The power iteration stops at the first singular value whose magnitude is at or below this.
constexpr double kPowerSingularFloor = 1e-10;

// ---- grouping of subspace components ----

// Smallest frequency the grouping rules compare against.
constexpr double kFrequencyFloor = 1e-8;

// Trend threshold without a caller's value: this fraction of the primary
// frequency, or a fixed frequency when there is no usable primary period.
constexpr double kTrendFractionOfPrimary = 0.25;
constexpr double kTrendOnlyThreshold = 0.05;

// ---- variational mode decomposition ----

// A mode's centre frequency is its power-weighted mean only above this power.
constexpr double kCentrePowerFloor = 1e-24;

// ---- Gabor transforms ----

// The inverse STFT divides by a window-square sum only above this.
constexpr double kWindowSquareFloor = 1e-12;

// A cluster feature is divided by its sigma only where |sigma| exceeds this,
// the single-precision constant nearest to 1e-12.
constexpr float kFeatureScaleFloor = 1e-12f;

}  // namespace movari
