#include "gabor/stft_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/constants.hpp"
#include "gabor/chirp_frames.hpp"
#include "transforms/fft.hpp"

namespace movari {

namespace {

// How many frames start below sample `limit`; later frames add to no sample below it.
std::size_t frames_starting_before(std::size_t n_frames, std::size_t hop, std::size_t limit) {
    return std::min(n_frames, limit / hop + (limit % hop != 0 ? 1 : 0));
}

// A frame buffer seen as its real and imaginary parts, `stride` doubles apart
// from one element to the next: a ComplexVector, or one lane of a block of
// frames.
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

template <std::size_t W>
FrameView view_of(std::vector<Lanes<W>>& block, std::size_t lane) {
    static_assert(sizeof(Lanes<W>) == 2 * W * sizeof(double), "Lanes<W> is re[W] then im[W], unpadded");
    auto* d = reinterpret_cast<double*>(block.data());
    return {d + lane, d + W + lane, 2 * W};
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

// window_frame for `frames` frames (1 .. W) in one pass, lane l taking the
// frame that starts at sample start(l) (increasing in l), lanes without a
// frame all zero. A block of W frames within the series, as all but the last
// few are, is read without a test per sample.
template <std::size_t W, class Start>
void window_block(const std::vector<double>& series, std::size_t frames, Start start, const std::vector<double>& w,
                  std::vector<Lanes<W>>& block) {
    std::size_t s[W] = {};
    for (std::size_t l = 0; l < frames; ++l) {
        s[l] = start(l);
    }
    if (frames == W && s[W - 1] + w.size() <= series.size()) {
        const double* x[W];
        for (std::size_t l = 0; l < W; ++l) {
            x[l] = series.data() + s[l];
        }
        for (std::size_t i = 0; i < w.size(); ++i) {
            for (std::size_t l = 0; l < W; ++l) {
                block[i].re[l] = x[l][i] * w[i];
                block[i].im[l] = 0.0;
            }
        }
    } else {
        for (std::size_t i = 0; i < w.size(); ++i) {
            for (std::size_t l = 0; l < W; ++l) {
                block[i].re[l] = l < frames ? windowed_sample(series, s[l] + i, w[i]) : 0.0;
                block[i].im[l] = 0.0;
            }
        }
    }
    for (std::size_t i = w.size(); i < block.size(); ++i) {
        block[i] = {};
    }
}

void store_bins(FrameView frame, std::size_t n_bins, std::complex<float>* row) {
    for (std::size_t k = 0; k < n_bins; ++k) {
        row[k] = std::complex<float>(static_cast<float>(frame.real(k)), static_cast<float>(frame.imag(k)));
    }
}

// store_bins for the `frames` lanes of a block, lane l into the row row(l). A
// whole block goes in one pass, so each element is read once, not once a lane.
template <std::size_t W, class Row>
void store_block_bins(std::vector<Lanes<W>>& block, std::size_t frames, std::size_t n_bins, Row row) {
    if (frames < W) {
        for (std::size_t l = 0; l < frames; ++l) {
            store_bins(view_of(block, l), n_bins, row(l));
        }
        return;
    }
    std::complex<float>* rows[W];
    for (std::size_t l = 0; l < W; ++l) {
        rows[l] = row(l);
    }
    for (std::size_t k = 0; k < n_bins; ++k) {
        for (std::size_t l = 0; l < W; ++l) {
            rows[l][k] = std::complex<float>(static_cast<float>(block[k].re[l]), static_cast<float>(block[k].im[l]));
        }
    }
}

// The bins of a row that are read as stored: all of them (AllBins), or
// those labelled `keep` with the others read as zero (LabelledBins). Two
// types, so that neither loop tests per bin which one it is.
// A call (z, k, re, im) sets re and im to bin k of the row z as it is read.
struct AllBins {
    void operator()(const float* z, std::size_t k, double& re, double& im) const {
        re = z[2 * k];
        im = z[2 * k + 1];
    }
};

struct LabelledBins {
    const std::size_t* label;  // the row's labels
    std::size_t keep;
    void operator()(const float* z, std::size_t k, double& re, double& im) const {
        const bool kept = label[k] == keep;
        re = kept ? z[2 * k] : 0.0f;
        im = kept ? z[2 * k + 1] : 0.0f;
    }
};

// The stored bins and their mirror images fill every position of the frame.
// The row is read as float pairs: a complex<float> copy goes through the
// stack and stalls every load.
template <class Mask>
void spectrum_frame(const float* z, Mask mask, std::size_t n_bins, std::size_t nfft, FrameView frame) {
    for (std::size_t k = 0; k < n_bins; ++k) {
        mask(z, k, frame.real(k), frame.imag(k));
    }
    for (std::size_t k = 1; k < nfft - k; ++k) {
        frame.real(nfft - k) = frame.real(k);
        frame.imag(nfft - k) = -frame.imag(k);
    }
}

// spectrum_frame for the rows of `frames` frames (1 .. W) in one pass, whole
// elements at a time: lane l takes row(l) read through mask(l). The lanes
// without a frame read `zeros`, a row of zero bins, through the first mask,
// so that no bin is tested for a missing row.
template <std::size_t W, class Row, class MaskOf>
void spectrum_block(std::size_t frames, Row row, MaskOf mask, const float* zeros, std::size_t nfft,
                    std::vector<Lanes<W>>& block) {
    const float* z[W];
    decltype(mask(0)) m[W];
    for (std::size_t l = 0; l < W; ++l) {
        z[l] = l < frames ? row(l) : zeros;
        m[l] = mask(l < frames ? l : 0);
    }
    const std::size_t n_bins = nfft / 2 + 1;
    for (std::size_t k = 0; k < n_bins; ++k) {
        for (std::size_t l = 0; l < W; ++l) {
            m[l](z[l], k, block[k].re[l], block[k].im[l]);
        }
    }
    for (std::size_t k = 1; k < nfft - k; ++k) {
        for (std::size_t l = 0; l < W; ++l) {
            block[nfft - k].re[l] = block[k].re[l];
            block[nfft - k].im[l] = -block[k].im[l];
        }
    }
}

// take(i, view) for each frame of a block in turn: drain(block, f, frames)
// for a take that handles one frame at a time.
template <class Take>
auto each_lane(Take take) {
    return [take](auto& block, std::size_t f, std::size_t frames) {
        for (std::size_t l = 0; l < frames; ++l) {
            take(f + l, view_of(block, l));
        }
    };
}

// Frames f = 0 .. n_frames - 1 through the direct transform, a batch of pairs
// at a time: fill(block, f, frames) fills an input pair with frame f and, when
// frames is 2, frame f + 1 (else zeros); drain(block, f, frames) then
// receives the outputs of those frames.
template <class Fill, class Drain>
void direct_frames(DirectFrames& dft, std::size_t n_frames, Fill fill, Drain drain, Interrupt& interrupt) {
    const std::size_t per_run = 2 * dft.batch();
    for (std::size_t f0 = 0; f0 < n_frames; f0 += per_run) {
        const std::size_t frames = std::min(per_run, n_frames - f0);
        const std::size_t pairs = (frames + 1) / 2;
        for (std::size_t p = 0; p < pairs; ++p) {
            fill(dft.input(p), f0 + 2 * p, std::min<std::size_t>(2, frames - 2 * p));
        }
        dft.run(pairs, interrupt);
        for (std::size_t p = 0; p < pairs; ++p) {
            drain(dft.output(p), f0 + 2 * p, std::min<std::size_t>(2, frames - 2 * p));
        }
    }
}

// Short frames take about a microsecond: poll once per 2^16 samples of frames.
std::size_t poll_interval(std::size_t nfft) { return std::max<std::size_t>(1, (std::size_t{1} << 16) / nfft); }

// Frames first .. count - 1 through transform W at a time, as transform_frames.
template <std::size_t W, class Fill, class Drain>
void radix2_blocks(FrameTransform& transform, std::size_t nfft, std::size_t first, std::size_t count, Fill fill,
                   Drain drain, Interrupt& interrupt) {
    if (first >= count) {
        return;
    }
    const std::size_t poll_every = poll_interval(nfft);
    std::vector<Lanes<W>> block(nfft);
    for (std::size_t f = first; f < count; f += W) {
        if (f % poll_every < W) {
            interrupt.poll();
        }
        const std::size_t frames = std::min(W, count - f);
        fill(block, f, frames);
        transform(block);
        drain(block, f, frames);
    }
}

// The transforms of frames 0 .. count - 1 in order: fill(block, i, frames)
// fills the lanes of a block of W frames (a vector of Lanes<W>, W = 2 or 4)
// with frames i .. i + frames - 1 and its other lanes with zeros, and
// drain(block, i, frames) then receives their outputs; one(i, view) fills a
// single frame with frame i, and take(i, view) receives its outputs. Of the
// outputs of a frame, the first `kept` are read (the real parts alone for
// the inverse).
template <class FillBlock, class FillOne, class Drain, class Take>
void transform_frames(std::size_t nfft, bool inverse, std::size_t kept, std::size_t count, FillBlock fill,
                      FillOne one_row, Drain drain, Take take, Interrupt& interrupt) {
    if (!is_power_of_two(nfft)) {
        DirectFrames dft(nfft, kept, inverse, inverse);
        direct_frames(dft, count, fill, drain, interrupt);
        return;
    }
    FrameTransform transform(nfft, inverse);
    if (transform.pairs()) {
        // Four frames at a time where the lanes allow, but one or two last
        // frames as a pair: a block of four would transform mostly zeros.
        const std::size_t in_quads = !transform.quads() ? 0 : count % 4 < 3 ? count - count % 4 : count;
        radix2_blocks<4>(transform, nfft, 0, in_quads, fill, drain, interrupt);
        radix2_blocks<2>(transform, nfft, in_quads, count, fill, drain, interrupt);
        return;
    }
    const std::size_t poll_every = poll_interval(nfft);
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

    // Frames 0 .. count - 1 of the transform are frames frame(i) of the series,
    // in increasing order.
    const auto transform = [&](std::size_t count, auto frame) {
        transform_frames(
            nfft, false, n_bins, count,
            [&](auto& block, std::size_t i, std::size_t frames) {
                window_block(series, frames, [&](std::size_t l) { return frame(i + l) * step; }, window, block);
            },
            [&](std::size_t i, FrameView view) { window_frame(series, frame(i) * step, window, nfft, view); },
            [&](auto& block, std::size_t i, std::size_t frames) {
                store_block_bins(block, frames, n_bins, [&](std::size_t l) { return row(frame(i + l)); });
            },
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
    const std::vector<float> zeros(2 * n_bins, 0.0f);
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
        [&](auto& block, std::size_t f, std::size_t frames) {
            spectrum_block(
                frames, [&](std::size_t l) { return spectrum_row(f + l); }, [](std::size_t) { return AllBins{}; },
                zeros.data(), nfft, block);
        },
        [&](std::size_t f, FrameView frame) { spectrum_frame(spectrum_row(f), AllBins{}, n_bins, nfft, frame); },
        each_lane(add_frame), add_frame,
        interrupt);
    finish_below(out_len);
}

std::vector<double> window_square_sums(std::size_t n_frames, const std::vector<double>& window,
                                       const StftFraming& framing, std::size_t length, Interrupt& interrupt) {
    std::vector<double> wsum(length, 0.0);
    const std::size_t used_frames = frames_starting_before(n_frames, framing.hop, length);
    WorkMeter meter(interrupt);
    for (std::size_t f = 0; f < used_frames; ++f) {
        const std::size_t s = f * framing.hop;
        const std::size_t stop = std::min(framing.win_len, length - s);
        for (std::size_t i = 0; i < stop; ++i) {
            wsum[s + i] += window[i] * window[i];
        }
        meter.add(stop);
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
    const auto mask_of = [&](std::size_t i) { return LabelledBins{label.data() + frames[i] * n_bins, k}; };
    const std::vector<float> zeros(2 * n_bins, 0.0f);

    const auto add_frame = [&](std::size_t i, FrameView frame) {
        const std::size_t s = frames[i] * framing.hop;
        const std::size_t stop = std::min(framing.win_len, out_len - s);
        for (std::size_t j = 0; j < stop; ++j) {
            out[s + j] += frame.real(j) * window[j];
        }
    };
    std::fill(out.begin(), out.end(), 0.0);
    transform_frames(
        nfft, true, framing.win_len, frames.size(),
        [&](auto& block, std::size_t i, std::size_t count) {
            spectrum_block(
                count, [&](std::size_t l) { return spectrum_row(i + l); }, [&](std::size_t l) { return mask_of(i + l); },
                zeros.data(), nfft, block);
        },
        [&](std::size_t i, FrameView frame) { spectrum_frame(spectrum_row(i), mask_of(i), n_bins, nfft, frame); },
        each_lane(add_frame), add_frame, interrupt);
    for (std::size_t i = 0; i < out_len; ++i) {
        out[i] = wsum[i] > kWindowSquareFloor ? out[i] / wsum[i] : 0.0;
    }
}

}  // namespace movari
