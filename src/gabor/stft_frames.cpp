#include "gabor/stft_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/constants.hpp"
#include "gabor/chirp_frames.hpp"
#include "gabor/fft.hpp"

namespace movari {

namespace {

// How many frames start below sample `limit`; later frames add to no sample below it.
std::size_t frames_starting_before(std::size_t n_frames, std::size_t hop, std::size_t limit) {
    return std::min(n_frames, limit / hop + (limit % hop != 0 ? 1 : 0));
}

// A frame buffer seen as its real and imaginary parts, `stride` doubles apart
// from one element to the next: a ComplexVector, or one lane of a FramePair.
struct FrameView {
    double* re;
    double* im;
    std::size_t stride;
    double& real(std::size_t i) const { return re[i * stride]; }
    double& imag(std::size_t i) const { return im[i * stride]; }
};

FrameView view_of(ComplexVector& frame) {
    auto* d = reinterpret_cast<double*>(frame.data());
    return {d, d + 1, 2};
}

static_assert(sizeof(LanePair) == 4 * sizeof(double), "a LanePair is re[2] then im[2], unpadded");

FrameView view_of(FramePair& pair, int lane) {
    auto* d = reinterpret_cast<double*>(pair.data());
    return {d + lane, d + 2 + lane, 4};
}

// x[j] * weight, x[j] taken as 0.0 past the series.
double windowed_sample(const std::vector<double>& series, std::size_t j, double weight) {
    const double v = j < series.size() ? series[j] : 0.0;
    return v * weight;
}

// Element i = (x[s + i] * window[i], 0) for i < win_len; zero above.
void window_frame(const std::vector<double>& series, std::size_t s, const std::vector<double>& w, std::size_t nfft,
                  FrameView frame) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        frame.real(i) = windowed_sample(series, s + i, w[i]);
        frame.imag(i) = 0.0;
    }
    for (std::size_t i = w.size(); i < nfft; ++i) {
        frame.real(i) = 0.0;
        frame.imag(i) = 0.0;
    }
}

// window_frame for the frames starting at s and s + step in one pass, the
// second lane all zero when there is no second frame. Two frames within the
// series, as all but the last few are, are read without a test per sample.
void window_pair(const std::vector<double>& series, std::size_t s, bool second, std::size_t step,
                 const std::vector<double>& w, FramePair& pair) {
    if (second && s + step + w.size() <= series.size()) {
        const double* x0 = series.data() + s;
        const double* x1 = x0 + step;
        for (std::size_t i = 0; i < w.size(); ++i) {
            pair[i] = {{x0[i] * w[i], x1[i] * w[i]}, {0.0, 0.0}};
        }
    } else {
        for (std::size_t i = 0; i < w.size(); ++i) {
            const double second_value = second ? windowed_sample(series, s + step + i, w[i]) : 0.0;
            pair[i] = {{windowed_sample(series, s + i, w[i]), second_value}, {0.0, 0.0}};
        }
    }
    for (std::size_t i = w.size(); i < pair.size(); ++i) {
        pair[i] = {{0.0, 0.0}, {0.0, 0.0}};
    }
}

void store_bins(FrameView frame, std::size_t n_bins, std::complex<float>* row) {
    for (std::size_t k = 0; k < n_bins; ++k) {
        row[k] = std::complex<float>(static_cast<float>(frame.real(k)), static_cast<float>(frame.imag(k)));
    }
}

// The bins of a row that are read as stored: all of them, or with a label
// map those labelled `keep`, the others being read as zero.
struct BinMask {
    const std::size_t* label = nullptr;  // the row's labels
    std::size_t keep = 0;
    float operator()(const float* z, std::size_t i) const {
        return label == nullptr || label[i / 2] == keep ? z[i] : 0.0f;
    }
};

// The stored bins and their mirror images fill every position of the frame.
// The row is read as float pairs: a complex<float> copy goes through the
// stack and stalls every load.
void spectrum_frame(const float* z, BinMask mask, std::size_t n_bins, std::size_t nfft, FrameView frame) {
    for (std::size_t k = 0; k < n_bins; ++k) {
        frame.real(k) = mask(z, 2 * k);
        frame.imag(k) = mask(z, 2 * k + 1);
    }
    for (std::size_t k = 1; k < nfft - k; ++k) {
        frame.real(nfft - k) = frame.real(k);
        frame.imag(nfft - k) = -frame.imag(k);
    }
}

// spectrum_frame for two rows in one pass, whole elements at a time; the
// second lane is all zero when there is no second row (z1 null).
void spectrum_pair(const float* z0, BinMask m0, const float* z1, BinMask m1, std::size_t nfft, FramePair& pair) {
    const std::size_t n_bins = nfft / 2 + 1;
    for (std::size_t k = 0; k < n_bins; ++k) {
        pair[k] = z1 != nullptr ? LanePair{{m0(z0, 2 * k), m1(z1, 2 * k)}, {m0(z0, 2 * k + 1), m1(z1, 2 * k + 1)}}
                                : LanePair{{m0(z0, 2 * k), 0.0}, {m0(z0, 2 * k + 1), 0.0}};
    }
    for (std::size_t k = 1; k < nfft - k; ++k) {
        const LanePair& bin = pair[k];
        pair[nfft - k] = {{bin.re[0], bin.re[1]}, {-bin.im[0], -bin.im[1]}};
    }
}

// Frames f = 0 .. n_frames - 1 through the direct transform, a batch of pairs
// at a time: fill(p, f, second) fills input pair p with frame f and, when
// second, frame f + 1 (else zeros); take(f, view) then receives the outputs
// of frame f.
template <class Fill, class Take>
void direct_frames(DirectFrames& dft, std::size_t n_frames, Fill fill, Take take, Interrupt& interrupt) {
    const std::size_t per_run = 2 * dft.batch();
    for (std::size_t f0 = 0; f0 < n_frames; f0 += per_run) {
        const std::size_t frames = std::min(per_run, n_frames - f0);
        const std::size_t pairs = (frames + 1) / 2;
        for (std::size_t p = 0; p < pairs; ++p) {
            fill(dft.input(p), f0 + 2 * p, 2 * p + 1 < frames);
        }
        dft.run(pairs, interrupt);
        for (std::size_t i = 0; i < frames; ++i) {
            take(f0 + i, view_of(dft.output(i / 2), static_cast<int>(i % 2)));
        }
    }
}

// The transforms of frames 0 .. count - 1 in order: pair(p, i, second) fills
// pair p with frames i and, when second, i + 1 (else zeros); one(i, view)
// fills a single frame with frame i; take(i, view) then receives the outputs
// of frame i, of which it reads the first `kept` (the real parts alone for
// the inverse).
template <class FillPair, class FillOne, class Take>
void transform_frames(std::size_t nfft, bool inverse, std::size_t kept, std::size_t count, FillPair pair_rows,
                      FillOne one_row, Take take, Interrupt& interrupt) {
    if (!is_power_of_two(nfft)) {
        DirectFrames dft(nfft, kept, inverse, inverse);
        direct_frames(dft, count, pair_rows, take, interrupt);
        return;
    }
    FrameTransform transform(nfft, inverse);
    // Short frames take about a microsecond: poll once per 2^16 samples of frames.
    const std::size_t poll_every = std::max<std::size_t>(1, (std::size_t{1} << 16) / nfft);
    if (transform.pairs()) {
        FramePair pair(nfft);
        for (std::size_t f = 0; f < count; f += 2) {
            if (f % poll_every < 2) {
                interrupt.poll();
            }
            const bool second = f + 1 < count;
            pair_rows(pair, f, second);
            transform(pair);
            take(f, view_of(pair, 0));
            if (second) {
                take(f + 1, view_of(pair, 1));
            }
        }
        return;
    }
    ComplexVector frame(nfft);
    for (std::size_t f = 0; f < count; ++f) {
        if (f % poll_every == 0) {
            interrupt.poll();
        }
        one_row(f, view_of(frame));
        transform(frame);
        take(f, view_of(frame));
    }
}

}  // namespace

std::size_t stft_frame_count(std::size_t n, const StftFraming& framing) {
    return n < framing.win_len ? 1 : (n - framing.win_len) / framing.hop + 1;
}

void stft_frames(const std::vector<double>& series, const std::vector<double>& window, const StftFraming& framing,
                 std::span<std::complex<float>> out, Interrupt& interrupt) {
    const std::size_t n_frames = stft_frame_count(series.size(), framing);
    const std::size_t n_bins = framing.bins();
    const std::size_t nfft = framing.n_fft;
    const std::size_t step = framing.hop;
    const auto row = [&](std::size_t f) { return out.data() + f * n_bins; };

    // Frames 0 .. count - 1 of the transform are frames frame(i) of the series.
    const auto transform = [&](std::size_t count, auto frame) {
        transform_frames(
            nfft, false, n_bins, count,
            [&](FramePair& pair, std::size_t i, bool second) {
                const std::size_t s = frame(i) * step;
                window_pair(series, s, second, second ? frame(i + 1) * step - s : 0, window, pair);
            },
            [&](std::size_t i, FrameView view) { window_frame(series, frame(i) * step, window, nfft, view); },
            [&](std::size_t i, FrameView view) { store_bins(view, n_bins, row(frame(i))); }, interrupt);
    };
    if (is_power_of_two(nfft) || !chirp_frames_pay(nfft)) {
        transform(n_frames, [](std::size_t f) { return f; });
        return;
    }
    const std::vector<std::size_t> rest = chirp_frames(series, window, framing, out, interrupt).direct_frames;
    transform(rest.size(), [&](std::size_t i) { return rest[i]; });
}

void istft_frames(std::span<const std::complex<float>> spectrum, std::size_t n_frames,
                  const std::vector<double>& window, const StftFraming& framing, std::span<double> out,
                  Interrupt& interrupt) {
    const std::size_t n_bins = framing.bins();
    const std::size_t nfft = framing.n_fft;
    const std::size_t wl = framing.win_len;
    const std::size_t step = framing.hop;
    const std::size_t out_len = out.size();
    const std::vector<double>& w = window;

    // Only samples below `length` are returned, so frames that start at or
    // after it are not transformed: no returned value changes. Starts and
    // sizes are size_t; (used_frames - 1) * hop < length, so nothing overflows.
    const std::size_t used_frames = frames_starting_before(n_frames, step, out_len);

    // The overlap-add runs in a window of win_len samples that follows the
    // frames: no frame after the one starting at s reaches a sample below s,
    // so those samples are final and are written out as the window moves on.
    // Each sample still sums its frames' terms in frame order from 0.0, and
    // the working memory stays at win_len doubles whatever `length` is, so a
    // length near the int limit needs little beyond the result itself.
    std::vector<double> acc(wl, 0.0);  // samples base .. base + win_len - 1
    std::vector<double> wsum(wl, 0.0);
    std::size_t base = 0;
    const auto finish_below = [&](std::size_t limit) {
        if (limit == base) {
            return;
        }
        for (std::size_t i = base; i < limit; ++i) {
            const std::size_t j = i - base;
            out[i] = j < wl && wsum[j] > kWindowSquareFloor ? acc[j] / wsum[j] : 0.0;
        }
        const std::size_t shift = std::min(limit - base, wl);
        for (std::vector<double>* v : {&acc, &wsum}) {
            std::copy(v->begin() + static_cast<std::ptrdiff_t>(shift), v->end(), v->begin());
            std::fill(v->end() - static_cast<std::ptrdiff_t>(shift), v->end(), 0.0);
        }
        base = limit;
    };

    const auto spectrum_row = [&](std::size_t f) {
        return reinterpret_cast<const float*>(spectrum.data() + f * n_bins);
    };
    // Frames are added in order, each after the samples before its start are final.
    const auto add_frame = [&](std::size_t f, FrameView frame) {
        const std::size_t s = f * step;
        finish_below(s);
        const std::size_t stop = std::min(wl, out_len - s);
        for (std::size_t i = 0; i < stop; ++i) {
            acc[i] += frame.real(i) * w[i];
            wsum[i] += w[i] * w[i];
        }
    };

    transform_frames(
        nfft, true, wl, used_frames,
        [&](FramePair& pair, std::size_t f, bool second) {
            spectrum_pair(spectrum_row(f), {}, second ? spectrum_row(f + 1) : nullptr, {}, nfft, pair);
        },
        [&](std::size_t f, FrameView frame) { spectrum_frame(spectrum_row(f), {}, n_bins, nfft, frame); }, add_frame,
        interrupt);
    finish_below(out_len);
}

std::vector<double> window_square_sums(std::size_t n_frames, const std::vector<double>& window,
                                       const StftFraming& framing, std::size_t length) {
    std::vector<double> wsum(length, 0.0);
    const std::size_t used_frames = frames_starting_before(n_frames, framing.hop, length);
    for (std::size_t f = 0; f < used_frames; ++f) {
        const std::size_t s = f * framing.hop;
        const std::size_t stop = std::min(framing.win_len, length - s);
        for (std::size_t i = 0; i < stop; ++i) {
            wsum[s + i] += window[i] * window[i];
        }
    }
    return wsum;
}

// The frames are added straight into out, each sample summing its frames'
// terms in frame order from 0.0 as istft_frames does. A sum that starts at
// +0.0 is never -0.0 (round to nearest gives -0.0 only for -0.0 + -0.0), so
// adding a frame of zeros changes no bit: a frame with no bin labelled k is
// all zeros after the transform and is skipped, unless a weight is not
// finite (0 * inf is NaN).
void istft_masked_frames(std::span<const std::complex<float>> spectrum, std::size_t n_frames,
                         std::span<const std::size_t> label, std::size_t k, const std::vector<double>& window,
                         const StftFraming& framing, std::span<const double> wsum, std::span<double> out,
                         Interrupt& interrupt) {
    const std::size_t n_bins = framing.bins();
    const std::size_t nfft = framing.n_fft;
    const std::size_t out_len = out.size();
    const std::size_t used_frames = frames_starting_before(n_frames, framing.hop, out_len);
    const bool finite_window = std::all_of(window.begin(), window.end(), [](double v) { return std::isfinite(v); });

    std::vector<std::size_t> frames;  // the frames transformed, in order
    for (std::size_t f = 0; f < used_frames; ++f) {
        const std::size_t* row = label.data() + f * n_bins;
        if (!finite_window || std::find(row, row + n_bins, k) != row + n_bins) {
            frames.push_back(f);
        }
    }
    const auto spectrum_row = [&](std::size_t i) {
        return reinterpret_cast<const float*>(spectrum.data() + frames[i] * n_bins);
    };
    const auto mask_of = [&](std::size_t i) { return BinMask{label.data() + frames[i] * n_bins, k}; };

    std::fill(out.begin(), out.end(), 0.0);
    transform_frames(
        nfft, true, framing.win_len, frames.size(),
        [&](FramePair& pair, std::size_t i, bool second) {
            spectrum_pair(spectrum_row(i), mask_of(i), second ? spectrum_row(i + 1) : nullptr,
                          second ? mask_of(i + 1) : BinMask{}, nfft, pair);
        },
        [&](std::size_t i, FrameView frame) { spectrum_frame(spectrum_row(i), mask_of(i), n_bins, nfft, frame); },
        [&](std::size_t i, FrameView frame) {
            const std::size_t s = frames[i] * framing.hop;
            const std::size_t stop = std::min(framing.win_len, out_len - s);
            for (std::size_t j = 0; j < stop; ++j) {
                out[s + j] += frame.real(j) * window[j];
            }
        },
        interrupt);
    for (std::size_t i = 0; i < out_len; ++i) {
        out[i] = wsum[i] > kWindowSquareFloor ? out[i] / wsum[i] : 0.0;
    }
}

}  // namespace movari
