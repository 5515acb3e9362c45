/*
 * Binds the cluster decomposition to Python: the arguments become plain C++ values,
 * cluster_decomposition runs on them, and its output lands directly in NumPy arrays. read_model
 * checks the three model arrays and copies them into a ClusterModel, while the series and the
 * window become vectors. ResultArrays is the sink through which output memory is handed out as
 * spans, so nothing is copied when the result dictionary is built. It has to outlive the
 * decomposition, and its accessors are read only after that call has returned.
 */
#include "python/gabor_cluster_decompose.hpp"

#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "gabor/cluster_decomposition.hpp"
#include "gabor/cluster_regions.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/pending_signals.hpp"
#include "python/stft_arguments.hpp"

namespace movari {

namespace {

ClusterModel read_model(const Float32Array& centroids_argument, const Float32Array& mu_argument,
                        const Float32Array& sigma_argument) {
    // The shapes are checked and the values read on these converted arrays, not on the arguments,
    // so the checks hold for the very data that is copied.
    const Float32Array centroids = as_converted<float>(centroids_argument);
    const Float32Array mu = as_converted<float>(mu_argument);
    const Float32Array sigma = as_converted<float>(sigma_argument);
    if (centroids.ndim() != 2 || centroids.shape(1) != static_cast<py::ssize_t>(kClusterFeatures)) {
        throw std::invalid_argument("Gabor centroids must have shape (n_clusters, 3).");
    }
    const auto is_feature_vector = [](const Float32Array& a) {
        return a.ndim() == 1 && a.shape(0) == static_cast<py::ssize_t>(kClusterFeatures);
    };
    if (!is_feature_vector(mu) || !is_feature_vector(sigma)) {
        throw std::invalid_argument("Gabor mu and sigma must have shape (3,).");
    }
    ClusterModel m;
    m.n_clusters = static_cast<std::size_t>(centroids.shape(0));
    // An array of shape (0, 3) passes the shape test above and is refused here.
    if (m.n_clusters == 0) {
        throw std::invalid_argument("Gabor model must contain at least one centroid.");
    }
    // Element access through unchecked views has no bounds check; the shape tests above are what
    // keep the indices valid.
    const auto c = centroids.unchecked<2>();
    m.centroids.resize(m.n_clusters * kClusterFeatures);
    for (py::ssize_t k = 0; k < c.shape(0); ++k) {
        for (py::ssize_t j = 0; j < c.shape(1); ++j) {
            // Row-major, one row per cluster: with 3 features, feature 1 of cluster 2 goes to
            // index 2 * 3 + 1 = 7.
            m.centroids[static_cast<std::size_t>(k) * kClusterFeatures + static_cast<std::size_t>(j)] = c(k, j);
        }
    }
    const auto mu_view = mu.unchecked<1>();
    const auto sigma_view = sigma.unchecked<1>();
    for (std::size_t j = 0; j < kClusterFeatures; ++j) {
        const auto i = static_cast<py::ssize_t>(j);
        m.mu[j] = mu_view(i);
        // The model holds what feature_scale returns for each sigma, not the raw value.
        m.scale[j] = feature_scale(sigma_view(i));
    }
    return m;
}

// The parts and the components as new arrays, the components under
// "Cluster_<k>" in the dictionary and their clusters in the list of used
// clusters.
class ResultArrays final : public ClusterSink {
public:
    // The spans point into arrays held by the members, so they stay valid while this object lives
    // and parts is not called again. The arrays are new and not zeroed: each sample has to be
    // written before it is read.
    ClusterParts parts(std::size_t length) override {
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(length)};
        trend_ = new_float64_array(shape);
        season_ = new_float64_array(shape);
        residual_ = new_float64_array(shape);
        return {writable_span(trend_), writable_span(season_), writable_span(residual_)};
    }
    std::span<double> component(std::size_t k, std::size_t length) override {
        py::array_t<double> comp = new_float64_array({static_cast<py::ssize_t>(length)});
        // The dictionary keeps a reference to the array, which keeps the returned span valid after
        // comp goes out of scope. Each k should come once: a repeat would replace the entry, free
        // the earlier array and list k twice.
        components_[py::str("Cluster_" + std::to_string(k))] = comp;
        used_.append(py::int_(k));
        return writable_span(comp);
    }

    const py::array_t<double>& trend() const { return trend_; }
    const py::array_t<double>& season() const { return season_; }
    const py::array_t<double>& residual() const { return residual_; }
    const py::dict& components() const { return components_; }
    const py::list& used() const { return used_; }

private:
    py::array_t<double> trend_;
    py::array_t<double> season_;
    py::array_t<double> residual_;
    py::dict components_;
    py::list used_;
};

py::dict gabor_cluster_decompose(const Float64Array& x, const Float32Array& centroids, const Float32Array& mu,
                                 const Float32Array& sigma, int win_len, int hop, int n_fft,
                                 const Float64Array& window, bool use_log_amp, int max_clusters,
                                 double trend_freq_thr) {
    // Checks in order: x is 1-D, the model's shapes, the framing, the window.
    const std::vector<double> series = copy_input_series(x);
    const ClusterModel model = read_model(centroids, mu, sigma);
    const StftFraming framing = stft_framing(win_len, hop, n_fft);
    const std::vector<double> w = read_window(window, win_len);

    ResultArrays arrays;
    PendingSignals signals;
    cluster_decomposition(series, model, w, framing, use_log_amp, max_clusters, trend_freq_thr, arrays, signals);

    py::dict meta;
    set_str_item(meta, "method", "GABOR_CLUSTER_NATIVE");
    // The number of centroids in the model, which can exceed the number of clusters listed as
    // used.
    meta["n_clusters"] = py::int_(model.n_clusters);
    meta["used_clusters"] = arrays.used();
    // A negative limit, meaning no limit, is reported as None; 0 is a real limit and is reported
    // as 0.
    if (max_clusters >= 0) {
        set_int_item(meta, "max_clusters", max_clusters);
    } else {
        meta["max_clusters"] = py::none();
    }

    // The entries modes and omega are not given here, and result_dict leaves out entries without
    // an object.
    return result_dict({.trend = arrays.trend(),
                        .season = arrays.season(),
                        .residual = arrays.residual(),
                        .components = arrays.components(),
                        .meta = meta});
}

}  // namespace

void register_gabor_cluster_decompose(py::module_& m) {
    define(m, "gabor_cluster_decompose", &gabor_cluster_decompose,
           py::arg("x"), py::arg("centroids"), py::arg("mu"), py::arg("sigma"), py::arg("win_len"), py::arg("hop"),
           py::arg("n_fft"), py::arg("window"), py::arg("use_log_amp"), py::arg("max_clusters") = -1,
           py::arg("trend_freq_thr") = 0.08);
}

}  // namespace movari
