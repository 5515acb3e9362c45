#include "gabor/cluster.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "gabor/stft.hpp"

namespace movari {

namespace {

constexpr std::size_t kFeatures = 3;  // time, frequency, amplitude

// Centroids and the standardisation, in single precision. scale[j] is
// sigma[j], or 1 where |sigma[j]| is not above 1e-12 (NaN included).
struct Model {
    std::size_t n_clusters = 0;
    std::vector<float> centroids;  // n_clusters x 3, row-major
    float mu[kFeatures] = {};
    float scale[kFeatures] = {};
};

Model read_model(const Float32Array& centroids, const Float32Array& mu, const Float32Array& sigma) {
    if (centroids.ndim() != 2 || centroids.shape(1) != static_cast<py::ssize_t>(kFeatures)) {
        throw std::invalid_argument("Gabor centroids must have shape (n_clusters, 3).");
    }
    const auto is_feature_vector = [](const Float32Array& a) {
        return a.ndim() == 1 && a.shape(0) == static_cast<py::ssize_t>(kFeatures);
    };
    if (!is_feature_vector(mu) || !is_feature_vector(sigma)) {
        throw std::invalid_argument("Gabor mu and sigma must have shape (3,).");
    }
    Model m;
    m.n_clusters = static_cast<std::size_t>(centroids.shape(0));
    if (m.n_clusters == 0) {
        throw std::invalid_argument("Gabor model must contain at least one centroid.");
    }
    const auto c = centroids.unchecked<2>();
    m.centroids.resize(m.n_clusters * kFeatures);
    for (py::ssize_t k = 0; k < c.shape(0); ++k) {
        for (py::ssize_t j = 0; j < c.shape(1); ++j) {
            m.centroids[static_cast<std::size_t>(k) * kFeatures + static_cast<std::size_t>(j)] = c(k, j);
        }
    }
    const auto mu_view = mu.unchecked<1>();
    const auto sigma_view = sigma.unchecked<1>();
    for (std::size_t j = 0; j < kFeatures; ++j) {
        const auto i = static_cast<py::ssize_t>(j);
        m.mu[j] = mu_view(i);
        m.scale[j] = std::fabs(sigma_view(i)) > 1e-12f ? sigma_view(i) : 1.0f;
    }
    return m;
}

struct Labelling {
    std::vector<std::size_t> label;  // frame-major, one per bin
    std::vector<double> energy;      // per cluster: sum of the raw squared magnitudes of its bins
    std::vector<std::size_t> bins;   // per cluster: how many bins it holds
};

// Two lanes of doubles and of 64-bit integers (comparison masks, labels).
typedef double Doubles __attribute__((vector_size(16)));
typedef long long Longs __attribute__((vector_size(16)));

// Nearest centroid of every bin. A centroid takes the bin only when strictly
// nearer than all before it, so exact ties go to the lower index and a NaN
// distance never wins; a bin with no finite distance stays in cluster 0.
// The bins of a frame are labelled together, two at a time, centroid by
// centroid: each bin still meets the centroids in ascending order with the
// same arithmetic, and the loop is free of branches. Frame arrays have an
// even length; a spare last lane computes a bin that is not stored.
Labelling label_bins(const py::array_t<std::complex<float>>& spectrum, const Model& m, bool use_log_amp) {
    const auto Z = spectrum.unchecked<2>();
    const auto n_frames = static_cast<std::size_t>(Z.shape(0));
    const auto n_bins = static_cast<std::size_t>(Z.shape(1));
    const std::size_t lanes = n_bins + n_bins % 2;
    const std::size_t K = m.n_clusters;
    Labelling out;
    out.label.resize(n_frames * n_bins);
    out.energy.assign(K, 0.0);
    out.bins.assign(K, 0);

    const float time_span = n_frames > 1 ? static_cast<float>(n_frames - 1) : 0.0f;
    const float freq_span = n_bins > 1 ? static_cast<float>(n_bins - 1) : 0.0f;
    std::vector<float> z1(lanes, 0.0f);
    for (std::size_t f = 0; f < n_bins; ++f) {
        const float freq = n_bins > 1 ? static_cast<float>(f) / freq_span : 0.0f;
        z1[f] = (freq - m.mu[1]) / m.scale[1];
    }
    std::vector<float> magnitude(n_bins);
    std::vector<float> z2(lanes, 0.0f);
    std::vector<Doubles> best(lanes / 2);
    std::vector<Longs> label(lanes / 2);
    for (std::size_t t = 0; t < n_frames; ++t) {
        const float time = n_frames > 1 ? static_cast<float>(t) / time_span : 0.0f;
        const float z0 = (time - m.mu[0]) / m.scale[0];
        for (std::size_t f = 0; f < n_bins; ++f) {
            const float a = std::abs(Z(static_cast<py::ssize_t>(t), static_cast<py::ssize_t>(f)));
            magnitude[f] = a;
            z2[f] = ((use_log_amp ? std::log1p(a) : a) - m.mu[2]) / m.scale[2];
        }
        const double inf = std::numeric_limits<double>::infinity();
        std::fill(best.begin(), best.end(), Doubles{inf, inf});
        std::fill(label.begin(), label.end(), Longs{0, 0});
        for (std::size_t k = 0; k < K; ++k) {
            const float* ck = m.centroids.data() + k * kFeatures;
            const double d0 = z0 - ck[0];
            const double d0_sq = 0.0 + d0 * d0;
            const auto kk = static_cast<long long>(k);
            for (std::size_t p = 0; p < lanes / 2; ++p) {
                const std::size_t f = 2 * p;
                const Doubles d1{z1[f] - ck[1], z1[f + 1] - ck[1]};
                const Doubles d2{z2[f] - ck[2], z2[f + 1] - ck[2]};
                const Doubles dist = (Doubles{d0_sq, d0_sq} + d1 * d1) + d2 * d2;
                const Longs nearer = best[p] > dist;
                label[p] = (nearer & Longs{kk, kk}) | (~nearer & label[p]);
                best[p] = nearer ? dist : best[p];
            }
        }
        for (std::size_t f = 0; f < n_bins; ++f) {
            const auto k = static_cast<std::size_t>(label[f / 2][f % 2]);
            const double a = magnitude[f];
            out.label[t * n_bins + f] = k;
            out.energy[k] += a * a;
            out.bins[k] += 1;
        }
    }
    return out;
}

// Which clusters may yield a component: all, or the max_clusters of highest
// energy, equal energies taken in ascending index (a stable ranking; a NaN
// energy ranks with +infinity, so the ranking is a strict weak order).
std::vector<bool> active_clusters(const std::vector<double>& energy, int max_clusters) {
    const std::size_t K = energy.size();
    if (max_clusters < 0 || static_cast<std::size_t>(max_clusters) >= K) {
        return std::vector<bool>(K, true);
    }
    const auto rank_key = [&](std::size_t k) {
        return std::isnan(energy[k]) ? std::numeric_limits<double>::infinity() : energy[k];
    };
    std::vector<std::size_t> order(K);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank_key(a) > rank_key(b); });
    std::vector<bool> active(K, false);
    for (std::size_t i = 0; i < static_cast<std::size_t>(max_clusters); ++i) {
        active[order[i]] = true;
    }
    return active;
}

// The spectrum with every bin not labelled k set to zero. Both arrays are
// row-major and the label map is frame-major, so bin i is element i of each.
Complex64Array masked_spectrum(const py::array_t<std::complex<float>>& spectrum, const std::vector<std::size_t>& label,
                               std::size_t k) {
    Complex64Array masked({spectrum.shape(0), spectrum.shape(1)});
    masked.mutable_unchecked<2>();  // checks dimensions and writability
    const auto* z = reinterpret_cast<const float*>(spectrum.data());
    auto* m = reinterpret_cast<float*>(masked.mutable_data());
    for (std::size_t i = 0; i < label.size(); ++i) {
        const bool own = label[i] == k;
        m[2 * i] = own ? z[2 * i] : 0.0f;
        m[2 * i + 1] = own ? z[2 * i + 1] : 0.0f;
    }
    return masked;
}

void add_into(std::vector<double>& acc, const double* v) {
    for (std::size_t i = 0; i < acc.size(); ++i) {
        acc[i] += v[i];
    }
}

}  // namespace

py::dict gabor_cluster_decompose(const Float64Array& x, const Float32Array& centroids, const Float32Array& mu,
                                 const Float32Array& sigma, int win_len, int hop, int n_fft,
                                 const Float64Array& window, bool use_log_amp, int max_clusters,
                                 double trend_freq_thr) {
    const std::vector<double> series = copy_input_series(x);
    const std::size_t n = series.size();
    const Model model = read_model(centroids, mu, sigma);
    const py::array_t<std::complex<float>> spectrum = gabor_stft_rfft(x, win_len, hop, n_fft, window);

    const Labelling labels = label_bins(spectrum, model, use_log_amp);
    const std::vector<bool> active = active_clusters(labels.energy, max_clusters);

    std::vector<double> trend(n, 0.0);
    std::vector<double> season(n, 0.0);
    std::vector<double> total(n, 0.0);
    py::dict components;
    py::list used;
    for (std::size_t k = 0; k < model.n_clusters; ++k) {
        if (!active[k] || labels.bins[k] == 0) {
            continue;
        }
        py::array_t<double> comp = inverse_stft(masked_spectrum(spectrum, labels.label, k), win_len, hop, n_fft,
                                                window, static_cast<std::int64_t>(n));
        // The centroid's frequency coordinate on the unstandardised scale.
        const float centre = model.scale[1] * model.centroids[k * kFeatures + 1] + model.mu[1];
        if (n > 0) {
            const double* values = comp.data();
            add_into(total, values);
            add_into(trend_freq_thr >= static_cast<double>(centre) ? trend : season, values);
        }
        components[py::str("Cluster_" + std::to_string(k))] = comp;
        used.append(py::int_(k));
    }
    std::vector<double> residual(n);
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = series[i] - total[i];
    }

    py::dict meta;
    set_str_item(meta, "method", "GABOR_CLUSTER_NATIVE");
    meta["n_clusters"] = py::int_(model.n_clusters);
    meta["used_clusters"] = used;
    if (max_clusters >= 0) {
        set_int_item(meta, "max_clusters", max_clusters);
    } else {
        meta["max_clusters"] = py::none();
    }

    py::dict result;
    result["trend"] = series_to_array(trend);
    result["season"] = series_to_array(season);
    result["residual"] = series_to_array(residual);
    result["components"] = components;
    result["meta"] = meta;
    return result;
}

}  // namespace movari
