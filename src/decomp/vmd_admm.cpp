#include "decomp/vmd_admm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/lane_tables.hpp"
#include "core/lanes.hpp"
#include "core/random.hpp"
#include "decomp/vmd_lanes.hpp"

namespace movari {

template <>
const AdmmKernels LaneTable<AdmmKernels, 2>::table = admm_kernels<Double2>;

namespace {

using Complex = std::complex<double>;

// Every loop over the bins of a large series is split into metered blocks,
// and so is the zero-filling of every buffer: at millions of bins the first
// touch of a buffer's pages alone takes a good part of a second.

// v, whose capacity holds n values, grown to n zeros a block at a time.
void grow_zeros(std::vector<double>& v, std::size_t n, WorkMeter& meter) {
    for (const auto [begin, end] : MeteredBlocks(n, meter)) {
        v.resize(end);
    }
}

std::vector<double> zeros(std::size_t n, WorkMeter& meter) {
    std::vector<double> v;
    v.reserve(n);
    grow_zeros(v, n, meter);
    return v;
}

// A zero vector for the block `what` of the given extents.
std::vector<double> block_zeros(const char* what, std::initializer_list<std::size_t> shape, WorkMeter& meter) {
    std::vector<double> v = block_with_capacity<double>(what, shape);
    grow_zeros(v, v.capacity(), meter);
    return v;
}

// Complex vectors stored as separate real and imaginary parts (zero-filled).
struct Spectra {
    std::vector<double> re;
    std::vector<double> im;
    Spectra(std::size_t n, WorkMeter& meter) : re(zeros(n, meter)), im(zeros(n, meter)) {}
    // `modes` spectra of `bins` bins each, one after the other.
    Spectra(std::size_t modes, std::size_t bins, WorkMeter& meter)
        : re(block_zeros("the real parts of the mode spectra", {modes, bins}, meter)),
          im(block_zeros("the imaginary parts of the mode spectra", {modes, bins}, meter)) {}
};

// f[h-1] .. f[0], f[0] .. f[T-1], f[T-1] .. f[h] for the first T samples.
std::vector<double> mirror(const std::vector<double>& series, std::size_t T, WorkMeter& meter) {
    const std::size_t h = T / 2;
    std::vector<double> m(2 * T);
    for (const auto [begin, end] : MeteredBlocks(2 * T, meter)) {
        for (std::size_t j = begin; j < end; ++j) {
            m[j] = j < h ? series[h - 1 - j] : j < h + T ? series[j - h] : series[2 * T + h - 1 - j];
        }
    }
    return m;
}

// freqs[i] = i / N - 0.5: from -0.5 up to 0.5 - 1/N.
std::vector<double> frequency_grid(std::size_t N, WorkMeter& meter) {
    std::vector<double> freqs(N);
    const auto nd = static_cast<double>(N);
    for (const auto [begin, end] : MeteredBlocks(N, meter)) {
        for (std::size_t i = begin; i < end; ++i) {
            freqs[i] = static_cast<double>(i) / nd - 0.5;
        }
    }
    return freqs;
}

// The N transform values, checked: the transform is the caller's.
std::vector<Complex> checked_length(std::vector<Complex> values, std::size_t N) {
    if (values.size() != N) {
        throw std::invalid_argument("VMD FFT result has the wrong length.");
    }
    return values;
}

// The spectrum of the mirrored series centred on the grid (a left rotation by
// N/2), with the negative frequencies zeroed.
Spectra one_sided_spectrum(const std::vector<double>& mirrored, ComplexFft& fft, WorkMeter& meter) {
    const std::size_t N = mirrored.size();
    const std::size_t half = N / 2;
    const std::vector<Complex> raw = checked_length(fft.forward(mirrored), N);
    Spectra F(N, meter);
    for (const auto [begin, end] : MeteredBlocks(N - half, meter)) {
        for (std::size_t j = half + begin; j < half + end; ++j) {
            F.re[j] = raw[j - half].real();
            F.im[j] = raw[j - half].imag();
        }
    }
    return F;
}

// ---- centre frequencies ----

// Spread (init 1), seeded log-uniform between 1/T and 0.5 and sorted (init 2),
// otherwise zero; DC pins the first (after the sort: the smallest) at 0.
std::vector<double> initial_centres(int init, int DC, std::size_t Kc, std::size_t T, unsigned seed) {
    std::vector<double> w = block_vector<double>("the centre frequencies", {Kc});
    if (init == 1) {
        const auto kd = static_cast<double>(Kc);
        for (std::size_t k = 0; k < Kc; ++k) {
            w[k] = (static_cast<double>(k) * 0.5) / kd;
        }
    } else if (init == 2) {
        SeededRandom rng(seed);
        const double L = std::log(1.0 / static_cast<double>(T));
        for (std::size_t k = 0; k < Kc; ++k) {
            w[k] = std::exp(L + rng.uniform_01() * (kLnHalf - L));
        }
        std::sort(w.begin(), w.end());
    }
    if (DC != 0) {
        w[0] = 0.0;
    }
    return w;
}

// Power-weighted mean frequency; a mode without usable power sits at 0.
double centre(double num, double den) {
    return den > kCentrePowerFloor && den <= std::numeric_limits<double>::max() ? num / den : 0.0;
}

// ---- ADMM iterations ----

// All buffers of the iterations, allocated once. Mode spectra are Kc rows of
// N bins; each iteration reads the current sets and writes the next ones, and
// the roles are swapped after it, so the final sets always end up current.
struct AdmmState {
    std::size_t Kc;
    std::size_t N;
    Spectra u_cur;
    Spectra u_next;
    Spectra S;  // running sum of mode spectra, kept across iterations
    Spectra lam_cur;
    Spectra lam_next;
    std::vector<double> w_cur;
    std::vector<double> w_next;
    std::vector<double> num;  // the centre sums of every mode
    std::vector<double> den;

    AdmmState(std::size_t modes, std::size_t bins, WorkMeter& meter)
        : Kc(modes),
          N(bins),
          u_cur(modes, bins, meter),
          u_next(modes, bins, meter),
          S(bins, meter),
          lam_cur(bins, meter),
          lam_next(bins, meter),
          w_cur(block_vector<double>("the centre frequencies", {modes})),
          w_next(block_vector<double>("the centre frequencies", {modes})),
          num(block_vector<double>("the centre sums", {modes})),
          den(block_vector<double>("the centre sums", {modes})) {}
};

// The buffers of an iteration from the current state, for the lane kernels.
AdmmArrays arrays_of(AdmmState& st, const Spectra& F, const std::vector<double>& freqs, double alpha, double tau) {
    return {st.Kc,
            st.N,
            st.u_cur.re.data(),
            st.u_cur.im.data(),
            st.u_next.re.data(),
            st.u_next.im.data(),
            st.S.re.data(),
            st.S.im.data(),
            st.lam_cur.re.data(),
            st.lam_cur.im.data(),
            st.lam_next.re.data(),
            st.lam_next.im.data(),
            F.re.data(),
            F.im.data(),
            freqs.data(),
            st.w_cur.data(),
            alpha,
            tau,
            1.0 / static_cast<double>(st.N)};
}

// The change measure as defined: eps plus every term divided by N, added in
// mode order and, within a mode, in bin order.
double change_measure(const AdmmArrays& a, std::size_t lo) {
    return std::fabs(widest_lane_kernels<AdmmKernels>().exact_change(a, lo, kMachineEps));
}

// One iteration over bins [lo, N): the negative half (when computed), then
// the non-negative half, where the centre sums run; the multiplier is updated
// with the modes. Every per-bin quantity and every centre sum sees exactly
// the operations of a mode-by-mode sweep; only the screened change sum (see
// iterate) is added in another order. Returns that sum.
double sweep(AdmmState& st, const AdmmArrays& a, int DC, std::size_t lo) {
    const std::size_t N = st.N;
    double d = kMachineEps;
    if (lo < N / 2) {
        d += widest_lane_kernels<AdmmKernels>().bins(a, lo, N / 2, nullptr, nullptr);
    }
    std::fill(st.num.begin(), st.num.end(), 0.0);
    std::fill(st.den.begin(), st.den.end(), 0.0);
    d += widest_lane_kernels<AdmmKernels>().centred_bins(a, N / 2, N, st.num.data(), st.den.data());
    for (std::size_t k = 0; k < st.Kc; ++k) {
        st.w_next[k] = k == 0 && DC != 0 ? 0.0 : centre(st.num[k], st.den[k]);
    }
    return std::fabs(d);
}

// Runs the iterations and returns their count; the final mode spectra and
// centres are left in u_cur and w_cur.
int iterate(AdmmState& st, const Spectra& F, const std::vector<double>& freqs, double alpha, double tau, int DC,
            double tol, int max_iter, Interrupt& interrupt) {
    if (!(tol + kMachineEps > tol)) {
        return 0;
    }
    const int limit = std::max(max_iter, 2) - 1;
    // Below the zero frequency F is zero, so every spectrum there stays an
    // exact (signed) zero that adds nothing to d, unless a negative or NaN
    // alpha (0/0) or a non-finite tau (0*inf) makes NaNs; only then are those
    // bins computed.
    const std::size_t lo = alpha >= 0.0 && std::isfinite(tau) ? st.N / 2 : 0;
    // d is only compared with tol, so the sweep sums the squared changes
    // s = dr^2 + di^2 (the values the definition divides by N) in an order
    // of its own (each lane keeps its own sum; the lanes are added at the
    // end) and multiplies each half's sum by 1/N, in place of a division per
    // bin. In the model of transforms/rounding.hpp, a sum of non-negative
    // values in which no value passes through more than D additions is
    // within D units of u (relative) of their exact sum, in any order: here
    // D <= m + 6 for the m terms (at most m in a lane, four across the lanes),
    // two more roundings scale it and two add the halves to eps, so the fast
    // sum is within m + 10 units of eps + sum(s) / N; d as defined (a
    // rounded quotient per term, m + 1 additions) is within m + 2. Underflow
    // adds at most (m + 1) 2^-1074 in absolute terms, nothing beside
    // d >= eps. So the fast sum is within (2m + 13) units of d. Only when it
    // lies within a margin of 16 (m + 8) units of tol (or is not finite, as
    // when a sum overflows) can the outcome differ; then d is summed as
    // defined.
    const double margin = (static_cast<double>(st.Kc) * static_cast<double>(st.N - lo) + 8.0) * 0x1p-49;
    int counter = 0;
    for (;;) {
        interrupt.poll();
        const AdmmArrays a = arrays_of(st, F, freqs, alpha, tau);
        double d = sweep(st, a, DC, lo);
        ++counter;
        if (!std::isfinite(d) || std::fabs(d - tol) <= margin * d) {
            d = change_measure(a, lo);
        }
        std::swap(st.u_cur, st.u_next);
        std::swap(st.w_cur, st.w_next);
        std::swap(st.lam_cur, st.lam_next);
        if (!(d > tol) || counter >= limit) {
            return counter;
        }
    }
}

}  // namespace

VmdSolution vmd_solve(const std::vector<double>& series, const VmdSettings& s, ComplexFft& fft, Interrupt& interrupt) {
    const std::size_t T = series.size() - series.size() % 2;
    const std::size_t N = 2 * T;
    const std::size_t Kc = s.K < 1 ? 1 : static_cast<std::size_t>(s.K);

    WorkMeter meter(interrupt);
    const std::vector<double> freqs = frequency_grid(N, meter);
    const Spectra F = one_sided_spectrum(mirror(series, T, meter), fft, meter);
    AdmmState st(Kc, N, meter);
    st.w_cur = initial_centres(s.init, s.DC, Kc, T, s.seed);
    VmdSolution out;
    out.iterations = iterate(st, F, freqs, s.alpha, s.tau, s.DC, s.tol, s.max_iter, interrupt);
    out.spectra = {Kc, N, std::move(st.u_cur.re), std::move(st.u_cur.im)};
    out.omega = std::move(st.w_cur);
    return out;
}

// Each mode's Hermitian full spectrum, un-centred and inverted; the middle
// half of the inverse is the mode over the unmirrored series.
void vmd_modes_in_time(ModeSpectra u, ComplexFft& fft, std::span<double> out, Interrupt& interrupt) {
    const std::size_t N = u.bins;
    const std::size_t half = N / 2;
    const std::size_t T = half;
    const std::size_t quarter = N / 4;
    WorkMeter meter(interrupt);
    std::vector<Complex> G(N);
    std::vector<Complex> spectrum(N);
    for (std::size_t k = 0; k < u.modes; ++k) {
        const auto uk = [&](std::size_t i) { return Complex(u.re[k * N + i], u.im[k * N + i]); };
        for (const auto [begin, end] : MeteredBlocks(half, meter)) {
            for (std::size_t i = half + begin; i < half + end; ++i) {
                G[i] = uk(i);
            }
            for (std::size_t c = begin; c < end; ++c) {
                G[half - c] = std::conj(uk(half + c));
            }
        }
        G[0] = std::conj(G[N - 1]);
        for (const auto [begin, end] : MeteredBlocks(N, meter)) {
            for (std::size_t j = begin; j < end; ++j) {
                spectrum[j] = G[(j + half) % N];
            }
        }
        const std::vector<Complex> inverse = checked_length(fft.inverse(spectrum), N);
        for (const auto [begin, end] : MeteredBlocks(T, meter)) {
            for (std::size_t j = begin; j < end; ++j) {
                out[k * T + j] = inverse[quarter + j].real();
            }
        }
    }
}

}  // namespace movari
