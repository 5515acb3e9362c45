#include "decomp/vmd_admm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "core/random.hpp"

namespace movari {

namespace {

using Complex = std::complex<double>;

// Complex vectors stored as separate real and imaginary parts (zero-filled).
struct Spectra {
    std::vector<double> re;
    std::vector<double> im;
    explicit Spectra(std::size_t n) : re(n, 0.0), im(n, 0.0) {}
    // `modes` spectra of `bins` bins each, one after the other.
    Spectra(std::size_t modes, std::size_t bins)
        : re(block_vector<double>("the real parts of the mode spectra", {modes, bins})),
          im(block_vector<double>("the imaginary parts of the mode spectra", {modes, bins})) {}
};

// f[h-1] .. f[0], f[0] .. f[T-1], f[T-1] .. f[h] for the first T samples.
std::vector<double> mirror(const std::vector<double>& series, std::size_t T) {
    const std::size_t h = T / 2;
    std::vector<double> m;
    m.reserve(2 * T);
    for (std::size_t i = h; i-- > 0;) {
        m.push_back(series[i]);
    }
    m.insert(m.end(), series.begin(), series.begin() + static_cast<std::ptrdiff_t>(T));
    for (std::size_t i = T; i-- > h;) {
        m.push_back(series[i]);
    }
    return m;
}

// freqs[i] = i / N - 0.5: from -0.5 up to 0.5 - 1/N.
std::vector<double> frequency_grid(std::size_t N) {
    std::vector<double> freqs(N);
    const auto nd = static_cast<double>(N);
    for (std::size_t i = 0; i < N; ++i) {
        freqs[i] = static_cast<double>(i) / nd - 0.5;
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
Spectra one_sided_spectrum(const std::vector<double>& mirrored, ComplexFft& fft) {
    const std::size_t N = mirrored.size();
    const std::size_t half = N / 2;
    const std::vector<Complex> raw = checked_length(fft.forward(mirrored), N);
    Spectra F(N);
    for (std::size_t j = half; j < N; ++j) {
        F.re[j] = raw[j - half].real();
        F.im[j] = raw[j - half].imag();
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
    Spectra lam_next;  // also collects the sum of the next mode spectra
    std::vector<double> w_cur;
    std::vector<double> w_next;

    AdmmState(std::size_t modes, std::size_t bins)
        : Kc(modes),
          N(bins),
          u_cur(modes, bins),
          u_next(modes, bins),
          S(bins),
          lam_cur(bins),
          lam_next(bins),
          w_cur(block_vector<double>("the centre frequencies", {modes})),
          w_next(block_vector<double>("the centre frequencies", {modes})) {}
};

// Two adjacent bins at once, a lane each. Every lane gets the scalar IEEE
// operations of its bin; the sums below still take the lanes one at a time, in
// bin order. Every range of bins the iterations visit has even length (T is
// even).
Double2 load(const double* p) { return Double2::load(p); }

void store(double* p, Double2 v) { v.store(p); }

// Updates bins [begin, end) of mode k in u_next, adds them to the mode sum in
// lam_next, and adds their change terms, scaled by inv_n, to d. With
// CentreSums (over the non-negative half) it also returns the mode's centre,
// from sums in bin order.
template <bool CentreSums>
double update_mode(AdmmState& st, std::size_t k, const Spectra& F, const std::vector<double>& freqs, double alpha,
                   std::size_t begin, std::size_t end, double inv_n, double& d) {
    const std::size_t N = st.N;
    const std::size_t prev_row = k == 0 ? (st.Kc - 1) * N : (k - 1) * N;
    const Spectra& prev = k == 0 ? st.u_cur : st.u_next;
    const double* prev_re = prev.re.data() + prev_row;
    const double* prev_im = prev.im.data() + prev_row;
    const double* cur_re = st.u_cur.re.data() + k * N;
    const double* cur_im = st.u_cur.im.data() + k * N;
    double* next_re = st.u_next.re.data() + k * N;
    double* next_im = st.u_next.im.data() + k * N;
    double* s_re = st.S.re.data();
    double* s_im = st.S.im.data();
    double* sum_re = st.lam_next.re.data();
    double* sum_im = st.lam_next.im.data();
    const double* lam_re = st.lam_cur.re.data();
    const double* lam_im = st.lam_cur.im.data();
    const double* f_re = F.re.data();
    const double* f_im = F.im.data();
    const Double2 w = Double2::broadcast(st.w_cur[k]);
    const Double2 a = Double2::broadcast(alpha);
    const Double2 one = Double2::broadcast(1.0);
    const Double2 half = Double2::broadcast(0.5);
    const Double2 scale = Double2::broadcast(inv_n);

    double dk = d;
    double num = 0.0;
    double den = 0.0;
    for (std::size_t i = begin; i < end; i += Double2::width) {
        const Double2 cr = load(cur_re + i);
        const Double2 ci = load(cur_im + i);
        const Double2 sr = (load(prev_re + i) + load(s_re + i)) - cr;
        const Double2 si = (load(prev_im + i) + load(s_im + i)) - ci;
        store(s_re + i, sr);
        store(s_im + i, si);
        const Double2 f = load(freqs.data() + i);
        const Double2 x = f - w;
        const Double2 q = a * (x * x) + one;
        const Double2 ur = ((load(f_re + i) - sr) - half * load(lam_re + i)) / q;
        const Double2 ui = ((load(f_im + i) - si) - half * load(lam_im + i)) / q;
        store(next_re + i, ur);
        store(next_im + i, ui);
        store(sum_re + i, load(sum_re + i) + ur);
        store(sum_im + i, load(sum_im + i) + ui);
        const Double2 dr = ur - cr;
        const Double2 di = ui - ci;
        const Double2 t = (dr * dr + di * di) * scale;
        dk += t.lane(0);
        dk += t.lane(1);
        if constexpr (CentreSums) {
            const Double2 p = ur * ur + ui * ui;
            const Double2 fp = f * p;
            den += p.lane(0);
            num += fp.lane(0);
            den += p.lane(1);
            num += fp.lane(1);
        }
    }
    d = dk;
    return centre(num, den);
}

// lam_next = (sum of the next mode spectra - F) * tau + lam_cur over bins
// [lo, N), from the sum that the mode updates left in lam_next.
void update_multiplier(AdmmState& st, const Spectra& F, double tau, std::size_t lo) {
    for (std::size_t i = lo; i < st.N; ++i) {
        st.lam_next.re[i] = (st.lam_next.re[i] - F.re[i]) * tau + st.lam_cur.re[i];
        st.lam_next.im[i] = (st.lam_next.im[i] - F.im[i]) * tau + st.lam_cur.im[i];
    }
}

// The change measure as defined: eps plus every term divided by N, added in
// mode order and, within a mode, in bin order.
double change_measure(const AdmmState& st, std::size_t lo) {
    const auto nd = static_cast<double>(st.N);
    double d = kMachineEps;
    for (std::size_t k = 0; k < st.Kc; ++k) {
        for (std::size_t i = k * st.N + lo; i < (k + 1) * st.N; ++i) {
            const double dr = st.u_next.re[i] - st.u_cur.re[i];
            const double di = st.u_next.im[i] - st.u_cur.im[i];
            d += (dr * dr + di * di) / nd;
        }
    }
    return std::fabs(d);
}

// One iteration over bins [lo, N): every mode over the negative half (when
// computed), then every mode over the non-negative half, where the centre
// sums run. Every per-bin quantity and every centre sum sees exactly the
// operations of a mode-by-mode sweep; only the fast change sum (see iterate)
// is added in this order. Returns that sum.
double sweep(AdmmState& st, const Spectra& F, const std::vector<double>& freqs, double alpha, double tau, int DC,
             std::size_t lo) {
    const std::size_t N = st.N;
    const double inv_n = 1.0 / static_cast<double>(N);
    std::fill(st.lam_next.re.begin() + static_cast<std::ptrdiff_t>(lo), st.lam_next.re.end(), 0.0);
    std::fill(st.lam_next.im.begin() + static_cast<std::ptrdiff_t>(lo), st.lam_next.im.end(), 0.0);
    double d = kMachineEps;
    for (std::size_t k = 0; k < st.Kc && lo < N / 2; ++k) {
        update_mode<false>(st, k, F, freqs, alpha, lo, N / 2, inv_n, d);
    }
    for (std::size_t k = 0; k < st.Kc; ++k) {
        const double w = update_mode<true>(st, k, F, freqs, alpha, N / 2, N, inv_n, d);
        st.w_next[k] = k == 0 && DC != 0 ? 0.0 : w;
    }
    update_multiplier(st, F, tau, lo);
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
    // d is only compared with tol, so the sweep sums the terms times 1/N (a
    // multiplication in place of a division per bin). Each such term is within
    // 3 units of 2^-53 (relative) of the quotient, and any sum of m
    // non-negative terms is within m such units of their exact sum, so the
    // fast sum is within (2m + 3) units of d. Only when it lies within a
    // margin of 16 (m + 8) units of tol (or is not finite) can the outcome
    // differ; then d is summed as defined.
    const double margin = (static_cast<double>(st.Kc) * static_cast<double>(st.N - lo) + 8.0) * 0x1p-49;
    int counter = 0;
    for (;;) {
        interrupt.poll();
        double d = sweep(st, F, freqs, alpha, tau, DC, lo);
        ++counter;
        if (!std::isfinite(d) || std::fabs(d - tol) <= margin * d) {
            d = change_measure(st, lo);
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

    const std::vector<double> freqs = frequency_grid(N);
    const Spectra F = one_sided_spectrum(mirror(series, T), fft);
    AdmmState st(Kc, N);
    st.w_cur = initial_centres(s.init, s.DC, Kc, T, s.seed);
    VmdSolution out;
    out.iterations = iterate(st, F, freqs, s.alpha, s.tau, s.DC, s.tol, s.max_iter, interrupt);
    out.spectra = {Kc, N, std::move(st.u_cur.re), std::move(st.u_cur.im)};
    out.omega = std::move(st.w_cur);
    return out;
}

// Each mode's Hermitian full spectrum, un-centred and inverted; the middle
// half of the inverse is the mode over the unmirrored series.
void vmd_modes_in_time(ModeSpectra u, ComplexFft& fft, std::span<double> out) {
    const std::size_t N = u.bins;
    const std::size_t half = N / 2;
    const std::size_t T = half;
    const std::size_t quarter = N / 4;
    std::vector<Complex> G(N);
    std::vector<Complex> spectrum(N);
    for (std::size_t k = 0; k < u.modes; ++k) {
        const auto uk = [&](std::size_t i) { return Complex(u.re[k * N + i], u.im[k * N + i]); };
        for (std::size_t i = half; i < N; ++i) {
            G[i] = uk(i);
        }
        for (std::size_t c = 0; c < half; ++c) {
            G[half - c] = std::conj(uk(half + c));
        }
        G[0] = std::conj(G[N - 1]);
        for (std::size_t j = 0; j < N; ++j) {
            spectrum[j] = G[(j + half) % N];
        }
        const std::vector<Complex> inverse = checked_length(fft.inverse(spectrum), N);
        for (std::size_t j = 0; j < T; ++j) {
            out[k * T + j] = inverse[quarter + j].real();
        }
    }
}

}  // namespace movari
