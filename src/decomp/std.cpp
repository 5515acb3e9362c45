#include "decomp/std.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/vector_ops.hpp"

namespace movari {

namespace {

// Per-sample description of the cycles; the trend and the dispersion are
// constant within a cycle.
struct CycleParts {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> dispersion;
    std::vector<double> shape;
};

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

// Level, dispersion and normalised pattern of every cycle [s, min(s + P, n)).
// Sums run left to right within the cycle.
CycleParts describe_cycles(const std::vector<double>& y, std::size_t P, double eps) {
    const std::size_t n = y.size();
    CycleParts parts{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t s = 0; s < n; s += P) {
        const std::size_t e = s + std::min(P, n - s);
        double sum = 0.0;
        for (std::size_t i = s; i < e; ++i) {
            sum = sum + y[i];
        }
        const double m = sum / static_cast<double>(e - s);
        double ss = 0.0;
        for (std::size_t i = s; i < e; ++i) {
            const double dev = y[i] - m;
            ss = ss + dev * dev;
        }
        double d = std::sqrt(ss);
        const bool has_pattern = d > eps;
        if (!has_pattern) {
            d = 0.0;  // a flat cycle has no pattern
        }
        for (std::size_t i = s; i < e; ++i) {
            const double z = has_pattern ? (y[i] - m) / d : 0.0;
            parts.trend[i] = m;
            parts.dispersion[i] = d;
            parts.shape[i] = z;
            parts.season[i] = z * d;
        }
    }
    return parts;
}

// Position-wise mean of the cycles' patterns. Every cycle counts, flat ones
// with their zero pattern; a shorter last cycle only at its first positions.
// Each position adds its terms in cycle order.
std::vector<double> average_pattern(const std::vector<double>& shape, std::size_t P) {
    std::vector<double> avg(P, 0.0);
    std::vector<double> count(P, 0.0);
    for (std::size_t s = 0; s < shape.size(); s += P) {
        const std::size_t len = std::min(P, shape.size() - s);
        for (std::size_t j = 0; j < len; ++j) {
            avg[j] = avg[j] + shape[s + j];
            count[j] = count[j] + 1.0;
        }
    }
    for (std::size_t j = 0; j < P; ++j) {
        if (count[j] > 0.0) {
            avg[j] = avg[j] / count[j];
        }
    }
    return avg;
}

// Every cycle rebuilt from the average pattern scaled by its own dispersion.
void apply_average_pattern(const std::vector<double>& avg, std::size_t P, CycleParts& parts) {
    const std::size_t n = parts.shape.size();
    for (std::size_t s = 0; s < n; s += P) {
        const std::size_t len = std::min(P, n - s);
        for (std::size_t j = 0; j < len; ++j) {
            parts.shape[s + j] = avg[j];
            parts.season[s + j] = avg[j] * parts.dispersion[s + j];
        }
    }
}

py::dict build_result(const std::string& label, const std::vector<double>& y, const CycleParts& parts,
                      const std::vector<double>* avg, std::size_t P) {
    const std::size_t n = y.size();
    std::vector<double> residual(n);
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = (y[i] - parts.trend[i]) - parts.season[i];
    }
    const std::size_t n_cycles = P == 0 ? 0 : n / P + (n % P != 0 ? 1 : 0);

    py::dict components;
    if (avg != nullptr) {
        components["average_seasonal_shape"] = series_to_array(*avg);
    }
    components["dispersion"] = series_to_array(parts.dispersion);
    components["seasonal_shape"] = series_to_array(parts.shape);

    py::dict meta;
    set_str_item(meta, "method", (label + "_NATIVE").c_str());
    set_int_item(meta, "period", static_cast<int>(P));  // P <= max(2, the caller's 32-bit period or bound)
    meta["n_cycles"] = py::int_(n_cycles);               // above 32 bits only for more than 2^31 samples
    meta["incomplete_cycle"] = py::bool_(P != 0 && n % P != 0);

    py::dict result;
    result["trend"] = series_to_array(parts.trend);
    result["season"] = series_to_array(parts.season);
    result["residual"] = series_to_array(residual);
    result["components"] = components;
    result["meta"] = meta;
    return result;
}

}  // namespace

py::dict std_decompose(const Float64Array& y, py::object period, const std::string& variant, int max_period_search,
                       double eps) {
    const std::vector<double> series = copy_input_series(y);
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
        return build_result(label, series, CycleParts{}, nullptr, 0);
    }

    CycleParts parts = describe_cycles(series, P, eps);
    if (label == "STDR") {
        const std::vector<double> avg = average_pattern(parts.shape, P);
        apply_average_pattern(avg, P, parts);
        return build_result(label, series, parts, &avg, P);
    }
    return build_result(label, series, parts, nullptr, P);
}

}  // namespace movari
