#include "gabor/stft_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/constants.hpp"
#include "core/lane_tables.hpp"
#include "core/lanes.hpp"
#include "gabor/chirp_frames.hpp"
#include "gabor/masked_frame_lanes.hpp"
#include "transforms/direct_dft.hpp"
#include "transforms/fft.hpp"
#include "transforms/transform_plan.hpp"

namespace movari {

template <>
const MaskedFrameKernels<2> LaneTable<MaskedFrameKernels<2>, 2>::table = masked_frame_kernels<Double2>;
template <>
const MaskedSampleKernels LaneTable<MaskedSampleKernels, 2>::table = masked_sample_kernels<Double2>;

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
// frame that starts at sample s[l] (increasing in l), lanes without a frame
// all zero. A block of W frames within the series, as all but the last few
// are, is read without a test per sample.
template <std::size_t W>
void window_block(const std::vector<double>& series, std::size_t frames, const std::size_t (&s)[W],
                  const std::vector<double>& w, std::vector<Lanes<W>>& block) {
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

// store_bins for the `frames` lanes of a block, lane l into rows[l]. A whole
// block goes in one pass, so each element is read once, not once a lane.
template <std::size_t W>
void store_block_bins(std::vector<Lanes<W>>& block, std::size_t frames, std::size_t n_bins,
                      std::complex<float>* const (&rows)[W]) {
    if (frames < W) {
        for (std::size_t l = 0; l < frames; ++l) {
            store_bins(view_of(block, l), n_bins, rows[l]);
        }
        return;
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
    const double* label;  // the row's labels
    double keep;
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

// spectrum_frame for the rows z[l] read through m[l] of W lanes in one pass,
// whole elements at a time, each bin written with its mirror image while it
// is in registers.
template <std::size_t W, class Mask>
void spectrum_block(const float* const (&z)[W], const Mask (&m)[W], std::size_t nfft, std::vector<Lanes<W>>& block) {
    const std::size_t n_bins = nfft / 2 + 1;
    for (std::size_t k = 0; k < n_bins; ++k) {
        Lanes<W> bin;
        for (std::size_t l = 0; l < W; ++l) {
            m[l](z[l], k, bin.re[l], bin.im[l]);
        }
        block[k] = bin;
        if (k != 0 && k < nfft - k) {
            for (std::size_t l = 0; l < W; ++l) {
                block[nfft - k].re[l] = bin.re[l];
                block[nfft - k].im[l] = -bin.im[l];
            }
        }
    }
}

// The transforms below take their frames from a source and give their
// outputs to a sink. Frame i of a transform is frame order[i] of the series
// or spectrum (frame i when order is empty). A source fills a buffer, a sink
// reads one: a block of W frames side by side (W = 2 or 4, a vector of
// Lanes<W>) with frames i .. i + frames - 1 in its first lanes and zeros in
// the others, or a single frame (a ComplexVector, frames = 1).
struct FrameOrder {
    std::span<const std::size_t> order;
    std::size_t operator[](std::size_t i) const { return order.empty() ? i : order[i]; }
};

// The windowed frames of a series, frame f starting at sample f * hop.
class WindowedFrames {
public:
    WindowedFrames(const std::vector<double>& series, const std::vector<double>& window, const StftFraming& framing,
                   FrameOrder order)
        : series_(series), window_(window), framing_(framing), order_(order) {}

    template <std::size_t W>
    void fill(std::vector<Lanes<W>>& block, std::size_t i, std::size_t frames) const {
        std::size_t s[W] = {};
        for (std::size_t l = 0; l < frames; ++l) {
            s[l] = order_[i + l] * framing_.hop;
        }
        window_block(series_, frames, s, window_, block);
    }
    void fill(ComplexVector& frame, std::size_t i, std::size_t) const {
        window_frame(series_, order_[i] * framing_.hop, window_, framing_.n_fft, view_of(frame));
    }

private:
    const std::vector<double>& series_;
    const std::vector<double>& window_;
    const StftFraming& framing_;
    FrameOrder order_;
};

// The rows of a spectrum, row f of frame f, as the frames they are the
// transforms of, read through the masks that mask_of(f) gives.
template <class MaskOf>
class SpectrumFrames {
public:
    SpectrumFrames(std::span<const std::complex<float>> spectrum, std::size_t nfft, FrameOrder order, MaskOf mask_of)
        : spectrum_(spectrum), nfft_(nfft), n_bins_(nfft / 2 + 1), order_(order), mask_of_(mask_of),
          zeros_(2 * n_bins_, 0.0f) {}

    // The lanes without a frame read a row of zero bins through the first
    // frame's mask, so that no bin is tested for a missing row.
    template <std::size_t W>
    void fill(std::vector<Lanes<W>>& block, std::size_t i, std::size_t frames) const {
        const float* z[W];
        decltype(mask_of_(0)) m[W];
        for (std::size_t l = 0; l < W; ++l) {
            z[l] = l < frames ? row(order_[i + l]) : zeros_.data();
            m[l] = mask_of_(order_[l < frames ? i + l : i]);
        }
        spectrum_block(z, m, nfft_, block);
    }
    void fill(ComplexVector& frame, std::size_t i, std::size_t) const {
        spectrum_frame(row(order_[i]), mask_of_(order_[i]), n_bins_, nfft_, view_of(frame));
    }

private:
    const float* row(std::size_t f) const { return reinterpret_cast<const float*>(spectrum_.data() + f * n_bins_); }

    std::span<const std::complex<float>> spectrum_;
    std::size_t nfft_;
    std::size_t n_bins_;
    FrameOrder order_;
    MaskOf mask_of_;
    std::vector<float> zeros_;
};

// The bins of each frame as the row of its frame in out.
class SpectrumRows {
public:
    SpectrumRows(std::span<std::complex<float>> out, std::size_t n_bins, FrameOrder order)
        : out_(out), n_bins_(n_bins), order_(order) {}

    template <std::size_t W>
    void drain(std::vector<Lanes<W>>& block, std::size_t i, std::size_t frames) const {
        std::complex<float>* rows[W] = {};
        for (std::size_t l = 0; l < frames; ++l) {
            rows[l] = row(order_[i + l]);
        }
        store_block_bins(block, frames, n_bins_, rows);
    }
    void drain(ComplexVector& frame, std::size_t i, std::size_t) const {
        store_bins(view_of(frame), n_bins_, row(order_[i]));
    }

private:
    std::complex<float>* row(std::size_t f) const { return out_.data() + f * n_bins_; }

    std::span<std::complex<float>> out_;
    std::size_t n_bins_;
    FrameOrder order_;
};

// A sink that takes the frames one at a time, in order: take(i, view).
template <class Take>
class EachFrame {
public:
    explicit EachFrame(Take take) : take_(take) {}

    template <std::size_t W>
    void drain(std::vector<Lanes<W>>& block, std::size_t i, std::size_t frames) const {
        for (std::size_t l = 0; l < frames; ++l) {
            take_(i + l, view_of(block, l));
        }
    }
    void drain(ComplexVector& frame, std::size_t i, std::size_t) const { take_(i, view_of(frame)); }

private:
    Take take_;
};

// Frames 0 .. n_frames - 1 through the direct transform, a run of groups of
// W frames at a time.
template <std::size_t W, class Source, class Sink>
void direct_frames(DirectFrames& dft, std::size_t n_frames, const Source& source, const Sink& sink,
                   Interrupt& interrupt) {
    const std::size_t per_run = W * dft.batch();
    for (std::size_t f0 = 0; f0 < n_frames; f0 += per_run) {
        const std::size_t frames = std::min(per_run, n_frames - f0);
        const std::size_t groups = (frames + W - 1) / W;
        for (std::size_t p = 0; p < groups; ++p) {
            source.fill(dft.input<W>(p), f0 + W * p, std::min(W, frames - W * p));
        }
        dft.run(groups, interrupt);
        for (std::size_t p = 0; p < groups; ++p) {
            sink.drain(dft.output<W>(p), f0 + W * p, std::min(W, frames - W * p));
        }
    }
}

// Short frames take about a microsecond: poll once per 2^16 samples of frames.
std::size_t poll_interval(std::size_t nfft) { return std::max<std::size_t>(1, (std::size_t{1} << 16) / nfft); }

// Frames first .. count - 1 through transform in buffers of W frames (W = 1:
// one frame at a time).
template <std::size_t W, class Source, class Sink>
void radix2_frames(FrameTransform& transform, std::size_t nfft, std::size_t first, std::size_t count,
                   const Source& source, const Sink& sink, Interrupt& interrupt) {
    if (first >= count) {
        return;
    }
    const std::size_t poll_every = poll_interval(nfft);
    std::conditional_t<W == 1, ComplexVector, std::vector<Lanes<W>>> buffer(nfft);
    for (std::size_t f = first; f < count; f += W) {
        if (f % poll_every < W) {
            interrupt.poll();
        }
        const std::size_t frames = std::min(W, count - f);
        source.fill(buffer, f, frames);
        transform(buffer);
        sink.drain(buffer, f, frames);
    }
}

// The specified transforms of frames 0 .. count - 1 from source to sink, in
// order: the radix-2 engine where the plan takes it, the direct sums
// otherwise (also for the frames a bounded transform left). Of the outputs
// of a frame, the first `kept` are read (the real parts alone for the
// inverse).
template <class Source, class Sink>
void transform_frames(const TransformPlan& plan, std::size_t kept, std::size_t count, const Source& source,
                      const Sink& sink, Interrupt& interrupt) {
    if (count == 0) {
        return;  // no tables for no frame: the direct transform makes its terms when it is built
    }
    const std::size_t nfft = plan.size();
    const bool inverse = plan.inverse();
    if (plan.algorithm() != Algorithm::radix2) {
        DirectFrames dft(nfft, kept, count, inverse, inverse);
        if (dft.width() == 4) {
            direct_frames<4>(dft, count, source, sink, interrupt);
        } else {
            direct_frames<2>(dft, count, source, sink, interrupt);
        }
        return;
    }
    FrameTransform transform(nfft, inverse);
    if (!transform.pairs()) {
        radix2_frames<1>(transform, nfft, 0, count, source, sink, interrupt);
        return;
    }
    // Four frames at a time where the lanes allow, but one or two last
    // frames as a pair: a block of four would transform mostly zeros.
    const std::size_t in_quads = !transform.quads() ? 0 : count % 4 < 3 ? count - count % 4 : count;
    radix2_frames<4>(transform, nfft, 0, in_quads, source, sink, interrupt);
    radix2_frames<2>(transform, nfft, in_quads, count, source, sink, interrupt);
}

}  // namespace

void stft_frames(const std::vector<double>& series, const std::vector<double>& window, const StftFraming& framing,
                 std::span<std::complex<float>> out, Interrupt& interrupt) {
    const std::size_t n_frames = stft_frame_count(series.size(), framing);
    const TransformPlan plan(framing.n_fft, false);
    const auto transform = [&](std::size_t count, FrameOrder order) {
        transform_frames(plan, framing.bins(), count, WindowedFrames(series, window, framing, order),
                         SpectrumRows(out, framing.bins(), order), interrupt);
    };
    if (plan.algorithm() == Algorithm::radix2 || plan.algorithm() == Algorithm::direct) {
        transform(n_frames, {});
        return;
    }
    const std::vector<std::size_t> rest = chirp_frames(series, window, framing, out, interrupt).direct_frames;
    transform(rest.size(), {rest});
}

void istft_frames(std::span<const std::complex<float>> spectrum, std::size_t n_frames,
                  const std::vector<double>& window, const StftFraming& framing, std::span<double> out,
                  Interrupt& interrupt) {
    const std::size_t nfft = framing.n_fft;
    const std::size_t wl = framing.win_len;
    const std::size_t step = framing.hop;
    const std::size_t out_len = out.size();
    const std::vector<double>& w = window;

    // Only samples below `length` are returned, so frames that start at or
    // after it are not transformed: no returned value changes. Starts and
    // sizes are size_t; (used_frames - 1) * hop < length, so nothing overflows.
    const std::size_t used_frames = frames_starting_before(n_frames, step, out_len);

    // The overlap-add runs in a window of win_len + `slack` samples that
    // follows the frames: no frame after the one starting at s reaches a
    // sample below s, so those samples are final and are written out when
    // the window moves on, which it does only once a frame would reach past
    // it, so by more than `slack` samples at a time. Each sample still sums
    // its frames' terms in frame order from 0.0, and the working memory stays
    // near 2 (win_len + slack) doubles whatever `length` is, so a length near
    // the int limit needs little beyond the result itself.
    const std::size_t slack = std::min<std::size_t>(wl, std::size_t{1} << 14);
    const std::size_t span = wl + slack;
    std::vector<double> acc(span, 0.0);  // samples base .. base + span - 1
    std::vector<double> wsum(span, 0.0);
    std::size_t base = 0;
    const auto finish_below = [&](std::size_t limit) {
        if (limit == base) {
            return;
        }
        for (std::size_t i = base; i < limit; ++i) {
            const std::size_t j = i - base;
            out[i] = j < span && wsum[j] > kWindowSquareFloor ? acc[j] / wsum[j] : 0.0;
        }
        const std::size_t shift = std::min(limit - base, span);
        for (std::vector<double>* v : {&acc, &wsum}) {
            std::copy(v->begin() + static_cast<std::ptrdiff_t>(shift), v->end(), v->begin());
            std::fill(v->end() - static_cast<std::ptrdiff_t>(shift), v->end(), 0.0);
        }
        base = limit;
    };

    // Frames are added in order; the window moves on to a frame's start only
    // when the frame would reach past the window's end.
    const auto add_frame = [&](std::size_t f, FrameView frame) {
        const std::size_t s = f * step;
        if (s - base > slack) {
            finish_below(s);
        }
        const std::size_t stop = std::min(wl, out_len - s);
        double* a = acc.data() + (s - base);
        double* q = wsum.data() + (s - base);
        for (std::size_t i = 0; i < stop; ++i) {
            a[i] += frame.real(i) * w[i];
            q[i] += w[i] * w[i];
        }
    };
    const auto all_bins = [](std::size_t) { return AllBins{}; };
    transform_frames(TransformPlan(nfft, true), wl, used_frames, SpectrumFrames(spectrum, nfft, {}, all_bins),
                     EachFrame(add_frame), interrupt);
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

namespace {

// spectrum_block through the labels of W rows, in the lanes: SpectrumFrames
// finds it for the rows of istft_masked_frames by their mask type.
template <std::size_t W>
void spectrum_block(const float* const (&z)[W], const LabelledBins (&m)[W], std::size_t nfft,
                    std::vector<Lanes<W>>& block) {
    const double* label[W];
    for (std::size_t l = 0; l < W; ++l) {
        label[l] = m[l].label;
    }
    lane_kernels<MaskedFrameKernels<W>, W>().masked_spectrum(z, label, m[0].keep, nfft, block.data());
}

// The overlap-add of istft_masked_frames, straight into out: sample j sums
// its frames' terms in frame order from 0.0, as in istft_frames. Frames come
// in increasing order of start. Samples are set to 0.0 a stretch ahead of the
// first frame that reaches them, and a sample is divided by its
// window-square sum (or set to 0.0 where that is not above the floor), and
// added to the sums, once the frame being added starts after it, as no later
// frame reaches it: out is written in one pass, each sample while still in
// cache. A block of frames is multiplied by the window in the lanes first;
// its frames are then added one after the other.
class MaskedOverlapAdd {
public:
    MaskedOverlapAdd(std::span<double> out, std::span<const double> wsum, const MaskedSums& sums,
                     const std::vector<double>& window, std::size_t hop, std::span<const std::size_t> frames)
        : out_(out), wsum_(wsum), sums_(sums), window_(window), hop_(hop), frames_(frames),
          samples_(widest_lane_kernels<MaskedSampleKernels>()) {}

    template <std::size_t W>
    void drain(std::vector<Lanes<W>>& block, std::size_t i, std::size_t frames) const {
        const std::size_t in_lanes = window_.size() / W * W;  // elements whose products the lanes make
        const MaskedFrameKernels<W>& lanes = lane_kernels<MaskedFrameKernels<W>, W>();
        lanes.window_products(block.data(), in_lanes, window_.data());
        const auto* products = reinterpret_cast<const double*>(block.data());
        for (std::size_t l = 0; l < frames; ++l) {
            const std::size_t stop = frame_length(i + l);
            double* at = begin_frame(i + l);
            const std::size_t vectors = std::min(stop, in_lanes) / W * W;
            lanes.add_products(block.data(), l, vectors, at);
            for (std::size_t j = vectors; j < stop; ++j) {
                at[j] += j < in_lanes ? products[2 * W * (j - j % W) + l * W + j % W] : block[j].re[l] * window_[j];
            }
        }
    }
    void drain(ComplexVector& frame, std::size_t i, std::size_t) const {
        const std::size_t stop = frame_length(i);
        double* at = begin_frame(i);
        for (std::size_t j = 0; j < stop; ++j) {
            at[j] += frame[j].real() * window_[j];
        }
    }
    // Divides the samples after the last frame's start.
    void finish() const { settle_below(out_.size()); }

private:
    std::size_t start(std::size_t i) const { return frames_[i] * hop_; }
    std::size_t frame_length(std::size_t i) const { return std::min(window_.size(), out_.size() - start(i)); }

    // Where frame i is added, with every sample before its start final and
    // every sample it reaches set.
    double* begin_frame(std::size_t i) const {
        const std::size_t s = start(i);
        settle_below(s);
        zero_below(s + frame_length(i));
        return out_.data() + s;
    }
    void zero_below(std::size_t limit) const {
        if (limit > zeroed_) {
            const std::size_t ahead = std::min(out_.size(), std::max(limit, zeroed_ + kZeroAhead));
            std::fill(out_.begin() + static_cast<std::ptrdiff_t>(zeroed_),
                      out_.begin() + static_cast<std::ptrdiff_t>(ahead), 0.0);
            zeroed_ = ahead;
        }
    }
    void settle_below(std::size_t limit) const {
        if (limit > settled_) {
            zero_below(limit);
            samples_.settle_samples(out_.data() + settled_, wsum_.data() + settled_, sums_.total.data() + settled_,
                                    sums_.part.data() + settled_, limit - settled_);
            settled_ = limit;
        }
    }

    // Samples set at a time, a few pages: few calls, and still in cache when reached.
    static constexpr std::size_t kZeroAhead = 2048;

    std::span<double> out_;
    std::span<const double> wsum_;
    MaskedSums sums_;
    const std::vector<double>& window_;
    std::size_t hop_;
    std::span<const std::size_t> frames_;
    const MaskedSampleKernels& samples_;
    // Samples below zeroed_ have been set, those below settled_ divided:
    // the state of the overlap-add, which the transforms see as a const sink.
    mutable std::size_t zeroed_ = 0;
    mutable std::size_t settled_ = 0;
};

}  // namespace

// A sum that starts at +0.0 is never -0.0 (round to nearest gives -0.0 only
// for -0.0 + -0.0), so adding a frame of zeros changes no bit: a frame with
// no bin labelled k is all zeros after the transform and is skipped, unless
// a weight is not finite (0 * inf is NaN).
void istft_masked_frames(std::span<const std::complex<float>> spectrum, std::size_t n_frames,
                         std::span<const double> label, std::size_t k, const std::vector<double>& window,
                         const StftFraming& framing, std::span<const double> wsum, std::span<double> out,
                         const MaskedSums& sums, Interrupt& interrupt) {
    const std::size_t n_bins = framing.bins();
    const std::size_t nfft = framing.n_fft;
    const std::size_t used_frames = frames_starting_before(n_frames, framing.hop, out.size());
    const bool finite_window = std::all_of(window.begin(), window.end(), [](double v) { return std::isfinite(v); });
    const auto keep = static_cast<double>(k);

    const MaskedSampleKernels& samples = widest_lane_kernels<MaskedSampleKernels>();
    std::vector<std::size_t> frames;  // the frames transformed, in order
    for (std::size_t f = 0; f < used_frames; ++f) {
        if (!finite_window || samples.holds_label(label.data() + f * n_bins, n_bins, keep)) {
            frames.push_back(f);
        }
    }
    const auto labelled = [&](std::size_t f) { return LabelledBins{label.data() + f * n_bins, keep}; };
    const MaskedOverlapAdd sink(out, wsum, sums, window, framing.hop, frames);
    transform_frames(TransformPlan(nfft, true), framing.win_len, frames.size(),
                     SpectrumFrames(spectrum, nfft, {frames}, labelled), sink, interrupt);
    sink.finish();
}

}  // namespace movari
