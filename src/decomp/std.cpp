#include "decomp/std.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/buffers.hpp"
#include "core/vector_ops.hpp"

namespace movari {

namespace {

// The variant upper-cased byte by byte; only the exact texts "STD" and "STDR"
// are accepted.
std::string checked_variant(const std::string& variant) {
    std::string v = variant;
    for (char& ch : v) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (v != "STD" && v != "STDR") {
        throw std::invalid_argument("STD native kernel variant must be 'STD' or 'STDR'.");
    }
    return v;
}

// Period of a non-empty series from its strongest frequency bin. The bounds
// are taken in 64 bits: the result is at most max(2, max_period_search).
std::size_t detected_period(const std::vector<double>& y, int max_period_search) {
    const std::size_t n = y.size();
    if (n < 4) {
        return n;
    }
    const double f = dominant_frequency(y, 1.0).frequency;
    // A frequency above the threshold is k / n with k >= 1, so 1 / f <= n and
    // its rounding fits in 64 bits.
    const std::int64_t candidate = f > 1e-12 ? static_cast<std::int64_t>(std::llround(1.0 / f))
                                             : static_cast<std::int64_t>(n / 4);
    const std::int64_t p = std::min({candidate, std::int64_t{max_period_search}, static_cast<std::int64_t>(n)});
    return static_cast<std::size_t>(std::max(std::int64_t{2}, p));
}

// Level, dispersion and flatness of every cycle [s, min(s + P, n)), one entry
// per cycle. The normalised pattern of a sample is recomputed from these where
// it is needed, always as (y[i] - level) / dispersion, so every use sees the
// same value without a per-sample workspace.
struct Cycles {
    std::size_t n;
    std::size_t P;
    std::vector<double> level;
    std::vector<double> dispersion;        // 0.0 for a flat cycle
    std::vector<unsigned char> patterned;  // dispersion above eps

    std::size_t count() const { return level.size(); }
    std::size_t start(std::size_t c) const { return c * P; }
    std::size_t length(std::size_t c) const { return std::min(P, n - c * P); }

    double pattern(const std::vector<double>& y, std::size_t c, std::size_t i) const {
        return patterned[c] ? (y[i] - level[c]) / dispersion[c] : 0.0;
    }
};

// Level and dispersion of the L cycles c .. c + L - 1, all of length len.
// Each sum runs left to right within its own cycle; interleaving independent
// cycles only hides the latency of those sums.
template <std::size_t L>
void measure_group(const std::vector<double>& y, std::size_t c, std::size_t len, double eps, Cycles& cy) {
    const double* x = y.data() + cy.start(c);
    double sum[L] = {};
    double ss[L] = {};
    double m[L];
    for (std::size_t j = 0; j < len; ++j) {
        for (std::size_t l = 0; l < L; ++l) {
            sum[l] = sum[l] + x[l * len + j];
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        m[l] = sum[l] / static_cast<double>(len);
    }
    for (std::size_t j = 0; j < len; ++j) {
        for (std::size_t l = 0; l < L; ++l) {
            const double dev = x[l * len + j] - m[l];
            ss[l] = ss[l] + dev * dev;
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        // The dispersion is the root of the sum of squares, divided by nothing.
        const double d = std::sqrt(ss[l]);
        cy.level[c + l] = m[l];
        cy.patterned[c + l] = d > eps;  // a negative eps lets a flat cycle divide 0 by 0
        cy.dispersion[c + l] = cy.patterned[c + l] ? d : 0.0;
    }
}

Cycles measure_cycles(const std::vector<double>& y, std::size_t P, double eps) {
    const std::size_t n = y.size();
    const std::size_t count = n / P + (n % P != 0 ? 1 : 0);
    Cycles cy{n, P, std::vector<double>(count), std::vector<double>(count), std::vector<unsigned char>(count)};
    constexpr std::size_t lanes = 4;
    const std::size_t full = n / P;
    std::size_t c = 0;
    for (; c + lanes <= full; c += lanes) {
        measure_group<lanes>(y, c, P, eps, cy);
    }
    for (; c < count; ++c) {
        measure_group<1>(y, c, cy.length(c), eps, cy);
    }
    return cy;
}

// Position-wise mean of the cycles' patterns. Every cycle counts, flat ones
// with their zero pattern; a shorter last cycle only at its first positions.
// Each position adds its terms in cycle order.
std::vector<double> average_pattern(const std::vector<double>& y, const Cycles& cy) {
    std::vector<double> avg(cy.P, 0.0);
    std::vector<double> count(cy.P, 0.0);
    for (std::size_t c = 0; c < cy.count(); ++c) {
        const std::size_t s = cy.start(c);
        for (std::size_t j = 0; j < cy.length(c); ++j) {
            avg[j] = avg[j] + cy.pattern(y, c, s + j);
            count[j] = count[j] + 1.0;
        }
    }
    for (std::size_t j = 0; j < cy.P; ++j) {
        if (count[j] > 0.0) {
            avg[j] = avg[j] / count[j];
        }
    }
    return avg;
}

// The per-sample series of the result. The shape and the season are written
// cycle by cycle into one buffer, which then goes before the residual array is
// made so that array can reuse its memory; the input copy, no longer needed
// once it holds the residual (y - trend) - season, then serves the trend and
// the dispersion. A long series thus costs two work vectors, not six. avg is
// the average pattern for "STDR", null for "STD" (every cycle keeps its own).
struct SampleArrays {
    py::array_t<double> trend, season, residual, dispersion, shape;
};

SampleArrays sample_arrays(std::vector<double>& y, const Cycles& cy, const std::vector<double>* avg) {
    const auto each_cycle = [&](auto f) {
        for (std::size_t c = 0; c < cy.count(); ++c) {
            f(c, cy.start(c), cy.length(c));
        }
    };
    SampleArrays out;
    {
        std::vector<double> buf = series_with_capacity(y.size());
        buf.resize(y.size());
        each_cycle([&](std::size_t c, std::size_t s, std::size_t len) {
            double* o = buf.data() + s;
            if (avg != nullptr) {
                std::copy(avg->begin(), avg->begin() + static_cast<std::ptrdiff_t>(len), o);
            } else if (cy.patterned[c]) {
                const double m = cy.level[c];
                const double d = cy.dispersion[c];
                for (std::size_t j = 0; j < len; ++j) {
                    o[j] = (y[s + j] - m) / d;
                }
            } else {
                std::fill(o, o + len, 0.0);
            }
        });
        out.shape = series_to_array(buf);
        each_cycle([&](std::size_t c, std::size_t s, std::size_t len) {
            const double d = cy.dispersion[c];
            for (std::size_t j = s; j < s + len; ++j) {
                buf[j] = buf[j] * d;  // season = pattern * dispersion
            }
        });
        out.season = series_to_array(buf);
        each_cycle([&](std::size_t c, std::size_t s, std::size_t len) {
            const double m = cy.level[c];
            for (std::size_t j = s; j < s + len; ++j) {
                y[j] = (y[j] - m) - buf[j];
            }
        });
    }
    out.residual = series_to_array(y);
    each_cycle([&](std::size_t c, std::size_t s, std::size_t len) {
        std::fill(y.begin() + static_cast<std::ptrdiff_t>(s), y.begin() + static_cast<std::ptrdiff_t>(s + len),
                  cy.level[c]);
    });
    out.trend = series_to_array(y);
    each_cycle([&](std::size_t c, std::size_t s, std::size_t len) {
        std::fill(y.begin() + static_cast<std::ptrdiff_t>(s), y.begin() + static_cast<std::ptrdiff_t>(s + len),
                  cy.dispersion[c]);
    });
    out.dispersion = series_to_array(y);
    return out;
}

py::dict build_result(const std::string& label, SampleArrays parts, const std::vector<double>* avg, std::size_t P,
                      std::size_t n_cycles, bool incomplete) {
    py::dict components;
    if (avg != nullptr) {
        components["average_seasonal_shape"] = series_to_array(*avg);
    }
    components["dispersion"] = parts.dispersion;
    components["seasonal_shape"] = parts.shape;

    py::dict meta;
    set_str_item(meta, "method", (label + "_NATIVE").c_str());
    set_int_item(meta, "period", static_cast<int>(P));  // P <= max(2, the caller's 32-bit period or bound)
    meta["n_cycles"] = py::int_(n_cycles);               // above 32 bits only for more than 2^31 samples
    meta["incomplete_cycle"] = py::bool_(incomplete);

    py::dict result;
    result["trend"] = parts.trend;
    result["season"] = parts.season;
    result["residual"] = parts.residual;
    result["components"] = components;
    result["meta"] = meta;
    return result;
}

}  // namespace

py::dict std_decompose(const Float64Array& y, py::object period, const std::string& variant, int max_period_search,
                       double eps) {
    std::vector<double> series = copy_input_series(y);
    const std::size_t n = series.size();
    const std::string label = checked_variant(variant);

    std::size_t P = 0;
    if (!period.is_none()) {
        const std::int64_t p = cast_to_int(period);
        if (n > 0) {
            P = static_cast<std::size_t>(std::max(std::int64_t{1}, std::min(p, static_cast<std::int64_t>(n))));
        }
    } else if (n > 0) {
        P = detected_period(series, max_period_search);
    }
    if (n == 0) {
        std::vector<double> empty;
        return build_result(label, sample_arrays(empty, Cycles{0, 1, {}, {}, {}}, nullptr), nullptr, 0, 0, false);
    }

    const Cycles cycles = measure_cycles(series, P, eps);
    const bool incomplete = n % P != 0;
    if (label == "STDR") {
        const std::vector<double> avg = average_pattern(series, cycles);
        return build_result(label, sample_arrays(series, cycles, &avg), &avg, P, cycles.count(), incomplete);
    }
    return build_result(label, sample_arrays(series, cycles, nullptr), nullptr, P, cycles.count(), incomplete);
}

}  // namespace movari
