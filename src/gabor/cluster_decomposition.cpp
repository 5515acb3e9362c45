/*
 * Labels the bins of one forward spectrum, then inverts the bins of each kept cluster into storage
 * supplied by the sink. The spectrum, labels and window sums are computed once and shared by every
 * inverse. The sums build up across the loop, so clearing must precede it and the residual must
 * follow it.
 */
#include "gabor/cluster_decomposition.hpp"

#include <complex>

#include "core/buffers.hpp"

namespace movari {

// The residual's storage holds the total of the components until the end.
void cluster_decomposition(const std::vector<double>& series, const ClusterModel& model,
                           const std::vector<double>& window, const StftFraming& framing, bool use_log_amp,
                           int max_clusters, double trend_freq_thr, ClusterSink& sink, Interrupt& interrupt) {
    const std::size_t n = series.size();
    const std::size_t n_frames = stft_frame_count(n, framing);
    std::vector<std::complex<float>> spectrum = block_vector<std::complex<float>>("the spectrum", {n_frames, framing.bins()});
    stft_frames(series, window, framing, spectrum, interrupt);
    const BinLabels labels = label_bins(spectrum, n_frames, framing.bins(), model, use_log_amp, interrupt);
    const std::vector<bool> active = active_clusters(labels.energy, max_clusters);

    const ClusterParts parts = sink.parts(n);
    const ComponentSums sums{parts.trend, parts.season, parts.residual};
    clear_sums(sums);
    const std::vector<double> wsum = window_square_sums(n_frames, window, framing, n, interrupt);
    for (std::size_t k = 0; k < model.n_clusters; ++k) {
        // Skipped clusters never reach the sink, so k can jump: with cluster 1 of three empty, it
        // sees 0, then 2.
        if (!active[k] || labels.bins[k] == 0) {
            continue;
        }
        // A centroid frequency equal to the threshold counts as trend; a NaN one falls to season.
        const std::span<double> part = is_trend_cluster(model, k, trend_freq_thr) ? sums.trend : sums.season;
        istft_masked_frames(spectrum, n_frames, labels.label, k, window, framing, wsum, sink.component(k, n),
                            {sums.total, part}, interrupt);
    }
    // Overwrites the total, so no component can be added afterwards; whatever skipped clusters
    // held stays in the residual.
    residual_in_place(series, parts.residual);
}

}  // namespace movari
