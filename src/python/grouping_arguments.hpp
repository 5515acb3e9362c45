// The grouping arguments of ssa_decompose and mssa_decompose that are
// converted only when the pipeline reads them: Python objects until then.
#pragma once

#include <optional>

#include "python/interchange.hpp"
#include "subspace/pipeline.hpp"

namespace movari {

class GroupingArguments final : public DeferredGroupingSettings {
public:
    GroupingArguments(const py::object& primary_period, const py::object& trend_freq_threshold)
        : primary_period_(primary_period), trend_freq_threshold_(trend_freq_threshold) {}

    bool has_primary_period() const override { return !primary_period_.is_none(); }
    double primary_period() override { return cast_to_double(primary_period_); }
    std::optional<double> trend_freq_threshold() override {
        if (trend_freq_threshold_.is_none()) {
            return std::nullopt;
        }
        return cast_to_double(trend_freq_threshold_);
    }

private:
    const py::object& primary_period_;
    const py::object& trend_freq_threshold_;
};

}  // namespace movari
