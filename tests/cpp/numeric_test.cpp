// Drives every method of the numeric library without Python, with small
// solvers of its own where the module supplies NumPy's (a one-sided Jacobi
// SVD, a naive DFT), and checks properties that hold whatever the
// implementation: parts that add up to the input, known answers, identities.
// A test case per method family, each a test of its own under CTest.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "decomp/cycles.hpp"
#include "decomp/moving_average.hpp"
#include "decomp/vmd_admm.hpp"
#include "gabor/cluster_decomposition.hpp"
#include "gabor/stft_frames.hpp"
#include "subspace/pipeline.hpp"
#include "transforms/dominant_frequency.hpp"
#include "transforms/fft.hpp"
#include "transforms/mixed_radix.hpp"

namespace {

using namespace movari;
using Complex = std::complex<double>;

// The poll does nothing, so no call that takes this object is ever stopped through it and each
// test runs its computation to the end.
struct NoInterrupt final : Interrupt {
    void poll() override {}
};

// The maximum norm of a - b. The loop runs over a's length alone, so b must hold at least as many
// values. Two empty spans give 0, which passes any tolerance, so callers that could get an empty
// part test for that separately.
double largest_difference(std::span<const double> a, std::span<const double> b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d = std::max(d, std::fabs(a[i] - b[i]));
    }
    return d;
}

// a + b + c, element by element.
std::vector<double> sum_of(std::span<const double> a, std::span<const double> b, std::span<const double> c) {
    // The length comes from a, so b and c must be at least as long. The additions run left to
    // right, (a + b) + c, and their rounding is part of what the 1e-12 tolerances in the tests
    // below absorb.
    std::vector<double> s(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        s[i] = a[i] + b[i] + c[i];
    }
    return s;
}

// A linear trend of the given slope, a tone of period 12 and a weaker one of
// period 5.
std::vector<double> test_series(std::size_t n, double slope = 0.05) {
    std::vector<double> y(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double x = static_cast<double>(t);
        // At t = 3 the terms are 0.15, 2 sin(pi / 2) = 2 and 0.5 cos(6 pi / 5) = -0.4045, so y[3]
        // is about 1.7455 with the default slope. In a trajectory matrix the straight line has
        // rank two and so has each tone; the subspace test relies on that total of six.
        y[t] = slope * x + 2.0 * std::sin(2.0 * std::numbers::pi * x / 12.0) +
               0.5 * std::cos(2.0 * std::numbers::pi * x / 5.0);
    }
    return y;
}

// The naive DFT, for a known answer.
std::vector<Complex> naive_dft(const std::vector<Complex>& x, bool inverse) {
    const std::size_t n = x.size();
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<Complex> X(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            // The product j k is reduced modulo n as an integer, which is exact, so the angle
            // stays within one turn and loses no accuracy for large products. With n = 12, j = 5
            // and k = 7, the product 35 becomes 11.
            X[k] += x[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(j * k % n) /
                                               static_cast<double>(n));
        }
        // The whole factor 1 / n sits on the inverse, so forward followed by inverse returns the
        // input. The engine's inverse is tested against the same convention.
        if (inverse) {
            X[k] /= static_cast<double>(n);
        }
    }
    return X;
}

// Supplies the transform that the VMD solver asks for. The forward direction widens the real
// series to complex values and returns all n bins, not just the half that a real input determines,
// and the inverse carries the 1 / n.
class NaiveFft final : public ComplexFft {
public:
    std::vector<Complex> forward(const std::vector<double>& x) override {
        return naive_dft(std::vector<Complex>(x.begin(), x.end()), false);
    }
    std::vector<Complex> inverse(const std::vector<Complex>& X) override { return naive_dft(X, true); }
};

// One-sided Jacobi: rotates column pairs of the transposed matrix until they
// are orthogonal; the column norms are the singular values.
class JacobiSvd final : public ThinSvd {
public:
    // Every rotation is applied both to a, which starts as x, and to v, which starts as the
    // identity, so a = v x holds throughout. Once the rows of a are orthogonal, x = v^T a is the
    // decomposition: row i of a is a singular value times a right vector, and row i of v is the
    // left vector.
    ThinSvdFactors factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) override {
        // Columns of A = x^T (cols x rows) as rows of a, so that a = V^T-side
        // rotations leave a = S U^T.
        std::vector<double> a(rows * cols);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                a[r * cols + c] = x[r * cols + c];
            }
        }
        std::vector<double> v(rows * rows, 0.0);
        for (std::size_t i = 0; i < rows; ++i) {
            v[i * rows + i] = 1.0;
        }
        const auto row = [&](std::vector<double>& m, std::size_t i, std::size_t width) { return m.data() + i * width; };
        // Rotating one pair disturbs pairs already made orthogonal, so the sweeps over all pairs
        // repeat. Sixty is a ceiling; the loop normally leaves through the test on off.
        for (int sweep = 0; sweep < 60; ++sweep) {
            double off = 0.0;
            for (std::size_t p = 0; p + 1 < rows; ++p) {
                for (std::size_t q = p + 1; q < rows; ++q) {
                    double app = 0.0, aqq = 0.0, apq = 0.0;
                    const double* ap = row(a, p, cols);
                    const double* aq = row(a, q, cols);
                    for (std::size_t k = 0; k < cols; ++k) {
                        app += ap[k] * ap[k];
                        aqq += aq[k] * aq[k];
                        apq += ap[k] * aq[k];
                    }
                    // The test is relative: the cosine of the angle between the two rows is
                    // compared with 1e-15. A zero row makes both sides 0 and is skipped here,
                    // which keeps the divisions by sqrt(app * aqq) and by apq below from meeting a
                    // zero.
                    if (std::fabs(apq) <= 1e-15 * std::sqrt(app * aqq)) {
                        continue;
                    }
                    // Records the cosine before the rotation removes it, and only for pairs that
                    // are rotated, so a sweep in which every pair was skipped leaves off at 0.
                    off = std::max(off, std::fabs(apq) / std::sqrt(app * aqq));
                    const double zeta = (aqq - app) / (2.0 * apq);
                    // The rotated rows have inner product zero when t^2 + 2 zeta t - 1 = 0. This
                    // is the root of smaller magnitude, at most 1, written without a subtraction
                    // that could cancel. For app = aqq = 2 and apq = 1, zeta is 0, t is 1, and c =
                    // s = 0.7071, a turn of 45 degrees.
                    const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                    const double c = 1.0 / std::sqrt(1.0 + t * t);
                    const double s = c * t;
                    const auto rotate = [&](std::vector<double>& m, std::size_t width) {
                        double* mp = row(m, p, width);
                        double* mq = row(m, q, width);
                        for (std::size_t k = 0; k < width; ++k) {
                            // Both old values are read before either is written, since each new
                            // value needs the two of them.
                            const double xp = mp[k];
                            const double xq = mq[k];
                            mp[k] = c * xp - s * xq;
                            mq[k] = s * xp + c * xq;
                        }
                    };
                    // The same c and s must go to both matrices, or a = v x would no longer hold.
                    // The widths differ: rows of a have cols elements, rows of v have rows
                    // elements.
                    rotate(a, cols);
                    rotate(v, rows);
                }
            }
            // Stops once the largest cosine met in the sweep was below 1e-14. That limit is looser
            // than the 1e-15 at which a pair is skipped, so rounding that keeps triggering tiny
            // rotations does not hold the loop to all sixty sweeps.
            if (off < 1e-14) {
                break;
            }
        }
        // Now rows of a are sigma_i vt_i, and v holds the rotations: x = V^T-rotated,
        // so u_i is row i of v and sigma_i the norm of row i of a.
        std::vector<std::size_t> order(rows);
        std::vector<double> sigma(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            order[i] = i;
            double s2 = 0.0;
            for (std::size_t k = 0; k < cols; ++k) s2 += a[i * cols + k] * a[i * cols + k];
            sigma[i] = std::sqrt(s2);
        }
        // Jacobi leaves the singular values in no particular order. Sorting the indices rather
        // than the values keeps each sigma tied to its rows of a and v, and gives the descending
        // order on which the subspace test's component numbers 0 to 5 depend.
        std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return sigma[i] > sigma[j]; });
        u_.assign(rows * rows, 0.0);
        s_.assign(rows, 0.0);
        vt_.assign(rows * cols, 0.0);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t i = order[r];
            s_[r] = sigma[i];
            // Row i of v becomes column r of u, hence the swapped indices.
            for (std::size_t k = 0; k < rows; ++k) u_[k * rows + r] = v[i * rows + k];
            // A zero singular value has no direction to normalise; its right vector is left as
            // zeros, which avoids 0 / 0 and still contributes nothing to the product.
            for (std::size_t k = 0; k < cols; ++k) vt_[r * cols + k] = sigma[i] > 0.0 ? a[i * cols + k] / sigma[i] : 0.0;
        }
        // The factors point into the member vectors, so they hold only while this object lives and
        // until the next call of factor, which overwrites them.
        return {{u_.data(), rows, rows}, {s_.data(), rows}, {vt_.data(), rows, cols}};
    }

private:
    std::vector<double> u_, s_, vt_;
};

// Compares the engine with the naive DFT, then checks that its inverse undoes it, and last that
// the strongest of two tones is found.
TEST_CASE("transforms") {
    NoInterrupt none;
    // The lengths fall on both sides of TransformPlan's split: 1, 2 and 16 are powers of two, 12
    // and 7 are not, and 1 is the case with no butterfly at all.
    for (const std::size_t n : {1, 2, 16, 12, 7}) {
        std::vector<Complex> x(n);
        for (std::size_t j = 0; j < n; ++j) x[j] = {std::sin(1.0 + static_cast<double>(j)), 0.25 * static_cast<double>(j)};
        ComplexVector buf(x.begin(), x.end());
        fft_transform(buf, false);
        const std::vector<Complex> want = naive_dft(x, false);
        double err = 0.0;
        for (std::size_t k = 0; k < n; ++k) err = std::max(err, std::abs(buf[k] - want[k]));
        CHECK_MESSAGE(err < 1e-12 * static_cast<double>(n),
                      "the transform of length " << n << " is the DFT");
        // Runs on the output of the forward transform still in buf, so the comparison with x below
        // tests the round trip, scaling by 1 / n included.
        fft_transform(buf, true);
        err = 0.0;
        for (std::size_t k = 0; k < n; ++k) err = std::max(err, std::abs(buf[k] - x[k]));
        CHECK_MESSAGE(err < 1e-13 * static_cast<double>(n),
                      "the inverse of length " << n << " undoes it");
    }
    // A tone at bin 7 of 256 samples, plus a weaker one at bin 30.
    std::vector<double> y(256);
    for (std::size_t t = 0; t < y.size(); ++t) {
        const double x = static_cast<double>(t);
        y[t] = std::cos(2.0 * std::numbers::pi * 7.0 * x / 256.0) + 0.3 * std::sin(2.0 * std::numbers::pi * 30.0 * x / 256.0);
    }
    // Exact equality is fair here: the expected value is 7 / 128 = 0.0546875, which a double holds
    // without rounding. The factor 2.0 in it is the second argument passed to the call.
    CHECK_MESSAGE(dominant_frequency(y, 2.0, none).frequency == 7.0 * 2.0 / 256.0,
                  "the dominant frequency is the strongest tone's");
}

// Both checks use one run: the first fixes the arithmetic that defines the residual, the second
// the value of the trend at an interior sample.
TEST_CASE("moving average") {
    NoInterrupt none;
    const std::vector<double> y = test_series(100);
    std::vector<double> trend(y.size()), season(y.size()), residual(y.size());
    baseline_parts(y, {effective_window(7), 12}, {trend, season, residual}, none);
    bool exact = true;
    // Compared with == and not with a tolerance, so the order of the operations counts:
    // subtracting trend + season instead could round differently and fail.
    for (std::size_t t = 0; t < y.size(); ++t) exact = exact && residual[t] == (y[t] - trend[t]) - season[t];
    CHECK_MESSAGE(exact, "moving average: residual = (y - trend) - season at every sample");
    double mean = 0.0;
    // Samples 47 to 53 are the seven centred on 50, far enough from both ends of the 100 samples
    // that the handling of the edges does not enter.
    for (std::size_t t = 47; t < 54; ++t) mean += y[t];
    CHECK_MESSAGE(std::fabs(trend[50] - mean / 7.0) < 1e-12, "moving average: the trend is the centred box mean");
}

// The slope is 0, leaving the two tones alone, with amplitudes 2 at period 12 and 0.5 at period 5.
// The 120 samples hold exactly 120 / 12 = 10 cycles, so the summary must report none incomplete.
TEST_CASE("cycles") {
    NoInterrupt none;
    const std::vector<double> y = test_series(120, 0.0);
    CHECK_MESSAGE(detected_period(y, 64, none) == 12, "cycles: the detected period is the strongest tone's");
    for (const bool averaged : {false, true}) {
        std::vector<double> trend(y.size()), season(y.size()), residual(y.size()), dispersion(y.size()),
            shape(y.size());
        const CycleSummary summary =
            cycle_parts(y, {12, 1e-12, averaged}, {trend, season, residual, dispersion, shape}, none);
        CHECK_MESSAGE((summary.count == 10 && !summary.incomplete), "cycles: ten whole cycles");
        CHECK_MESSAGE(largest_difference(sum_of(trend, season, residual), y) < 1e-12, "cycles: the parts add up to y");
        // The equality tests both directions: a shape must be present when averaging was asked for
        // and absent when it was not.
        CHECK_MESSAGE(averaged == !summary.average_shape.empty(), "cycles: the average shape only when averaged");
    }
}

// Holds copies of what one pipeline run produced, so it outlives the solver and the component
// store local to subspace(). For several channels the parts are interleaved as the panel is:
// sample t of channel c sits at t C + c.
struct SubspaceRun {
    std::vector<double> singular_values;
    std::vector<double> trend, season, residual;
    std::size_t count = 0;
};

// A supplied SVD whose factors are 1 x 1 whatever the matrix.
class TooSmallSvd final : public ThinSvd {
public:
    // Ignores the matrix and presents the one stored number as all three factors. Their declared
    // sizes are what the caller has to compare with the trajectory matrix before reading further;
    // the last check of the subspace test expects that.
    ThinSvdFactors factor(std::vector<double>&&, std::size_t, std::size_t) override {
        return {{&one_, 1, 1}, {&one_, 1}, {&one_, 1, 1}};
    }

private:
    double one_ = 1.0;
};

// Every component's frequency reported, for one channel or several.
constexpr SubspaceVariant kReporting{1, true};

// The pipeline on a checked problem (window 24, rank 6); `lists` groups by
// explicit lists, otherwise by the frequencies against a primary period of 12.
SubspaceRun subspace(const std::vector<double>& panel, std::size_t N, std::size_t C, const std::string& speed_mode,
                     bool lists) {
    NoInterrupt none;
    JacobiSvd svd;
    // Exactly one way of grouping is active per run. With lists, components 0 to 5 are all
    // assigned and no primary period is given; without them both lists are empty and the period
    // 12.0 decides.
    const std::vector<int> trend = lists ? std::vector<int>{0} : std::vector<int>{};
    const std::vector<int> season = lists ? std::vector<int>{1, 2, 3, 4, 5} : std::vector<int>{};
    const SubspaceProblem problem = checked_problem(N, C, 24, 6, kReporting);
    VectorSvdComponents components(N, C);
    extract_components(panel, problem, speed_mode, 30, 7, svd, none, components);
    const GroupingSettings grouping{trend, season, lists ? std::nullopt : std::optional<double>(12.0), 0.25,
                                    std::nullopt};
    const SubspaceOutcome run = grouped_outcome(panel, components, grouping, 1.0, kReporting, none);
    // Both grouping modes pass through this check, because kReporting is given to the problem and
    // to the outcome alike.
    CHECK_MESSAGE(run.frequencies.size() == components.count(), "subspace: a frequency per component");
    return {components.singular_values(), run.parts.trend, run.parts.season, run.parts.residual, components.count()};
}

// Runs the pipeline with both solvers on the same series, then with grouping by period, then on
// two channels, and ends with the order in which invalid arguments are reported.
TEST_CASE("subspace") {
    const std::size_t N = 96;
    const std::vector<double> y = test_series(N);
    const SubspaceRun exact = subspace(y, N, 1, "exact", true);
    const SubspaceRun fast = subspace(y, N, 1, "fast", true);
    REQUIRE_MESSAGE((exact.count == 6 && fast.count == 6), "ssa: six components from either solver");
    // The trend's two triplets are well apart; each tone's two are close, so
    // the power iteration is held to their pair's energy only.
    const auto agree = [&](double a, double b, const char* what) {
        // The tolerance is a millionth of the largest squared singular value, not of the value
        // compared, so the weaker pairs are held to the same absolute accuracy as the leading one.
        CHECK_MESSAGE(std::fabs(a - b) <= 1e-6 * exact.singular_values[0] * exact.singular_values[0],
                      "ssa: both solvers agree on " << what);
    };
    // The sum of squares does not change when the two vectors of a pair are mixed by a rotation,
    // so it is a fair measure where a solver has not separated two close singular values.
    const auto energy = [](const SubspaceRun& r, std::size_t i, std::size_t j) {
        return r.singular_values[i] * r.singular_values[i] + r.singular_values[j] * r.singular_values[j];
    };
    agree(exact.singular_values[0] * exact.singular_values[0], fast.singular_values[0] * fast.singular_values[0],
          "the leading triplet");
    agree(energy(exact, 1, 2), energy(fast, 1, 2), "the first tone");
    agree(energy(exact, 3, 4), energy(fast, 3, 4), "the second tone");
    for (const SubspaceRun* run : {&exact, &fast}) {
        CHECK_MESSAGE(largest_difference(sum_of(run->trend, run->season, run->residual), y) < 1e-12,
                      "ssa: the parts add up to y");
        // The trend and both tones make a trajectory matrix of rank six.
        CHECK_MESSAGE(largest_difference(run->residual, std::vector<double>(N, 0.0)) < 1e-6,
                      "ssa: six components are y");
    }

    const SubspaceRun grouped = subspace(y, N, 1, "exact", false);
    // The tone has amplitude 2, so a season that received it exceeds 1.0 somewhere, while an empty
    // or nearly zero season fails.
    CHECK_MESSAGE((!grouped.season.empty() && largest_difference(grouped.season, std::vector<double>(N, 0.0)) > 1.0),
                  "ssa: the period-12 tone goes to the season");

    // Two channels: the series and its negative share every triplet.
    std::vector<double> panel(2 * N);
    // The second channel is -0.5 times the first, trend included. It adds no new direction to the
    // trajectory matrix, so six components still suffice for the panel.
    for (std::size_t t = 0; t < N; ++t) {
        panel[2 * t] = y[t];
        panel[2 * t + 1] = -0.5 * y[t];
    }
    const SubspaceRun mssa = subspace(panel, N, 2, "exact", true);
    CHECK_MESSAGE(largest_difference(sum_of(mssa.trend, mssa.season, mssa.residual), panel) < 1e-12,
                  "mssa: the parts add up to the panel");
    bool proportional = true;
    // Since channel 1 is -0.5 times channel 0, its trend plus half of the other's must vanish at
    // every t.
    for (std::size_t t = 0; t < N; ++t) proportional = proportional && std::fabs(mssa.trend[2 * t + 1] + 0.5 * mssa.trend[2 * t]) < 1e-9;
    CHECK_MESSAGE(proportional, "mssa: proportional channels get proportional parts");

    // The checks' failures in the library's terms, each where its check stands.
    const auto failure_of = [](auto&& run) -> std::optional<SubspaceFailure> {
        // Only SubspaceError is turned into a value. If nothing is thrown the result is empty,
        // which equals no failure code, so the check fails; any other exception leaves the lambda
        // and fails the test case.
        try {
            run();
        } catch (const SubspaceError& e) {
            return e.failure();
        }
        return std::nullopt;
    };
    // Every argument here is bad on purpose: length 3, one channel and a window of 9 that exceeds
    // the length. Getting too_short shows that the length is looked at before the others.
    CHECK_MESSAGE((failure_of([] { checked_problem(3, 1, 9, 1, kChannels); }) == SubspaceFailure::too_short),
                  "subspace: the length is checked first");
    // The length 10 passes now, while one channel and a window of 1 are both wrong for kChannels;
    // the channel count must win.
    CHECK_MESSAGE((failure_of([] { checked_problem(10, 1, 1, 1, kChannels); }) == SubspaceFailure::too_few_channels),
                  "subspace: then the channels");
    // Two ways to reach the window check: with two channels, a window equal to the length of 10;
    // and the same numbers as in the check before but under kOneSeries, where a single channel is
    // allowed and the window of 1 is what remains.
    CHECK_MESSAGE((failure_of([] { checked_problem(10, 2, 10, 1, kChannels); }) == SubspaceFailure::window_out_of_range &&
                   failure_of([] { checked_problem(10, 1, 1, 1, kOneSeries); }) == SubspaceFailure::window_out_of_range),
                  "subspace: then the window");
    const auto solve_failure = [&](const char* speed_mode, ThinSvd& svd) {
        return failure_of([&] {
            NoInterrupt none;
            VectorSvdComponents out(N, 1);
            // The problem itself is valid (window 24, rank 6, one series), so a failure reported
            // here comes from extract_components and not from checked_problem.
            extract_components(y, checked_problem(N, 1, 24, 6, kOneSeries), speed_mode, 30, 7, svd, none, out);
        });
    };
    JacobiSvd jacobi;
    TooSmallSvd too_small;
    // Pairs the bad mode with a working solver, and the next check pairs a good mode with the bad
    // solver, so each failure has a single possible cause.
    CHECK_MESSAGE((solve_failure("bogus", jacobi) == SubspaceFailure::unknown_speed_mode),
                  "subspace: a speed mode other than exact and fast");
    CHECK_MESSAGE((solve_failure("exact", too_small) == SubspaceFailure::mismatched_factors),
                  "subspace: factors too small for the trajectory matrix");
}

// Two tones at 0.05 and 0.3 cycles per sample should come out as two modes, one centred on each,
// whose sum is the series.
TEST_CASE("vmd") {
    NoInterrupt none;
    NaiveFft fft;
    std::vector<double> y(128);
    for (std::size_t t = 0; t < y.size(); ++t) {
        const double x = static_cast<double>(t);
        y[t] = std::cos(2.0 * std::numbers::pi * 0.05 * x) + 0.8 * std::cos(2.0 * std::numbers::pi * 0.3 * x);
    }
    VmdSolution solution = vmd_solve(y, {2000.0, 0.0, 2, 0, 1, 1e-7, 500, 42}, fft, none);
    // Sorted in a copy: the order of the modes is not part of what is tested, and solution.omega
    // keeps its match with the spectra.
    std::vector<double> omega = solution.omega;
    std::sort(omega.begin(), omega.end());
    CHECK_MESSAGE((omega.size() == 2 && std::fabs(omega[0] - 0.05) < 0.01 && std::fabs(omega[1] - 0.3) < 0.01),
                  "vmd: the centre frequencies are the tones'");
    std::vector<double> modes(2 * y.size());
    // The spectra are moved in, so solution.spectra must not be read after this call. The modes
    // arrive one after the other in a flat array, mode 1 starting at y.size().
    vmd_modes_in_time(std::move(solution.spectra), fft, modes, none);
    double err = 0.0;
    // Leaves out 16 samples at each end. The bound is written t + 16 < size because a subtraction
    // on an unsigned size could wrap around.
    for (std::size_t t = 16; t + 16 < y.size(); ++t) err = std::max(err, std::fabs(modes[t] + modes[y.size() + t] - y[t]));
    CHECK_MESSAGE(err < 0.2, "vmd: the modes add up to the series away from its ends");
}

std::vector<double> hann(std::size_t n) {
    std::vector<double> w(n);
    // Divides by n and not by n - 1, which gives the periodic form: for n = 32, w[0] = 0, w[8] =
    // 0.5 and w[16] = 1, and the zero that would close the window is not stored.
    for (std::size_t j = 0; j < n; ++j) w[j] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n));
    return w;
}

TEST_CASE("stft") {
    NoInterrupt none;
    const std::vector<double> y = test_series(300);
    // With 32 the frame fills the transform; with 45 = 3^2 5 the 32 windowed samples are followed
    // by 13 zeros and the length is no longer a power of two.
    for (const std::size_t n_fft : {32, 45}) {
        const StftFraming framing{32, 8, n_fft};
        const std::vector<double> w = hann(32);
        const std::size_t frames = stft_frame_count(y.size(), framing);
        std::vector<std::complex<float>> spectrum(frames * framing.bins());
        stft_frames(y, w, framing, spectrum, none);
        // Frame 3 against the naive DFT of its windowed, zero-padded samples.
        std::vector<Complex> frame(n_fft);
        // Frame 3 starts at sample 3 * 8 = 24. The elements of frame from 32 on keep the zero they
        // were constructed with, which is the padding.
        for (std::size_t j = 0; j < 32; ++j) frame[j] = y[3 * 8 + j] * w[j];
        const std::vector<Complex> want = naive_dft(frame, false);
        double err = 0.0;
        for (std::size_t k = 0; k < framing.bins(); ++k) {
            err = std::max(err, std::abs(Complex(spectrum[3 * framing.bins() + k]) - want[k]));
        }
        // The spectrum is stored in single precision, hence 1e-5 where the double transforms above
        // are held to about 1e-12.
        CHECK_MESSAGE(err < 1e-5, "stft: a frame is the DFT of its windowed samples, n_fft " << n_fft);
        std::vector<double> back(y.size());
        istft_frames(spectrum, frames, w, framing, back, none);
        err = 0.0;
        // The first and last 32 samples, one window length, are left out because fewer frames
        // overlap there than in the interior.
        for (std::size_t t = 32; t + 32 < y.size(); ++t) err = std::max(err, std::fabs(back[t] - y[t]));
        CHECK_MESSAGE(err < 1e-5, "istft: the inverse gives the series back, n_fft " << n_fft);
    }
}

// Collects what the decomposition hands out. The spans it returns point into its own vectors, so
// the sink must outlive the call that writes through them.
class ComponentVectors final : public ClusterSink {
public:
    ClusterParts parts(std::size_t length) override {
        trend.assign(length, -1.0);  // the decomposition must set every sample
        season.assign(length, -1.0);
        residual.assign(length, -1.0);
        return {trend, season, residual};
    }
    std::span<double> component(std::size_t k, std::size_t length) override {
        clusters.push_back(k);
        // Growing values may move the inner vectors, but a moved vector keeps its buffer, so spans
        // returned for earlier clusters stay valid.
        values.emplace_back(length);
        return values.back();
    }
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
    std::vector<std::size_t> clusters;
    std::vector<std::vector<double>> values;
};

// The model is built by hand rather than fitted, so which part of the spectrum goes to which
// cluster is known in advance.
TEST_CASE("cluster") {
    NoInterrupt none;
    const std::vector<double> y = test_series(256);
    const StftFraming framing{32, 8, 32};
    const std::vector<double> w = hann(32);
    // Two centroids on the frequency axis, at 0.02 and 0.4 of the Nyquist frequency.
    // Time and amplitude, scaled down to nothing, leave the frequency to decide.
    ClusterModel model;
    model.n_clusters = 2;
    // Two rows of three features: time, frequency, amplitude. Halfway between 0.02 and 0.4 lies
    // 0.21. The period 12 is 2 / 12 = 0.167 of the Nyquist frequency and falls with the slow trend
    // on the first centroid's side; the period 5 is 2 / 5 = 0.4, the second centroid itself.
    model.centroids = {0.0f, 0.02f, 0.0f, 0.0f, 0.4f, 0.0f};
    model.scale[0] = 1e6f;
    model.scale[1] = feature_scale(1.0f);
    model.scale[2] = 1e6f;
    ComponentVectors sink;
    cluster_decomposition(y, model, w, framing, false, -1, 0.1, sink, none);
    CHECK_MESSAGE(sink.clusters == std::vector<std::size_t>({0, 1}), "cluster: both clusters give a component");
    CHECK_MESSAGE(largest_difference(sum_of(sink.trend, sink.season, sink.residual), y) < 1e-12,
                  "cluster: the parts add up to the series");
    std::vector<double> total(y.size(), 0.0);
    for (const std::vector<double>& c : sink.values) {
        for (std::size_t t = 0; t < y.size(); ++t) total[t] += c[t];
    }
    double err = 0.0;
    for (std::size_t t = 32; t + 32 < y.size(); ++t) err = std::max(err, std::fabs(total[t] - y[t]));
    CHECK_MESSAGE(err < 1e-5, "cluster: the components together are the inverse of the whole spectrum");

    // A fresh sink is needed because component() only appends; reusing the first one would add to
    // its two clusters.
    ComponentVectors one;
    cluster_decomposition(y, model, w, framing, false, 1, 0.1, one, none);
    CHECK_MESSAGE(one.clusters.size() == 1, "cluster: max_clusters = 1 keeps one cluster");
}

// The DFT in long double by recursive decimation in time on the smallest
// prime factor, from roots of order n in long double: its own error, about
// 1e-19 relative, is far below the engine's bound.
using LongComplex = std::complex<long double>;

void long_dft(const LongComplex* x, std::size_t n, std::size_t stride, const std::vector<LongComplex>& roots,
              std::size_t root_step, LongComplex* out) {
    // Requires n >= 1. Each call also relies on root_step * n being the order of the roots, so
    // that roots[root_step] is the first root of order n; the recursion keeps this by dividing n
    // and multiplying root_step by the same p.
    if (n == 1) {
        out[0] = x[0];
        return;
    }
    std::size_t p = 2;
    while (n % p != 0) {
        ++p;
    }
    const std::size_t L = n / p;
    std::vector<LongComplex> sub(n);
    for (std::size_t r = 0; r < p; ++r) {
        // Subsequence r takes the elements r, r + p, r + 2p and so on of this level's input, and
        // its transform of length L fills block r of sub.
        long_dft(x + r * stride, L, stride * p, roots, root_step * p, sub.data() + r * L);
    }
    const std::size_t order = roots.size();
    for (std::size_t k = 0; k < n; ++k) {
        LongComplex v = 0.0L;
        for (std::size_t r = 0; r < p; ++r) {
            // A sub-transform has period L, hence k % L. For n = 6, p = 2 and k = 4 at the top
            // level, the sum is sub[1] + sub[4] * roots[4].
            v += sub[r * L + k % L] * roots[(r * k % n) * root_step % order];
        }
        out[k] = v;
    }
}

// The 2-norm of the engine's error on x against the long-double DFT.
struct EngineError {
    double measured;  // |FFT~(x) - F x|_2
    double bound;     // error() sqrt(n) |x|_2 + underflow()
};

EngineError engine_error(const ComplexVector& x, const ComplexVector& y, const MixedRadixTransform& t) {
    const std::size_t n = x.size();
    std::vector<LongComplex> roots(n);
    // Each root is computed from its own angle and not from the one before, so errors do not build
    // up along the table.
    for (std::size_t k = 0; k < n; ++k) {
        const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k) /
                                  static_cast<long double>(n);
        roots[k] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<LongComplex> lx(x.begin(), x.end());
    std::vector<LongComplex> want(n);
    long_dft(lx.data(), n, 1, roots, 1, want.data());
    long double err = 0.0L;
    long double norm = 0.0L;
    for (std::size_t k = 0; k < n; ++k) {
        // std::norm is the squared magnitude. At the scale 2^990 such squares come near 2^1980,
        // and at 2^-1000 near 2^-2000, both outside the range of a double, so the sums stay in
        // long double until the square root.
        err += std::norm(LongComplex(y[k]) - want[k]);
        norm += std::norm(lx[k]);
    }
    return {static_cast<double>(std::sqrt(err)),
            t.error() * std::sqrt(static_cast<double>(n)) * static_cast<double>(std::sqrt(norm)) + t.underflow()};
}

bool same_bits(const ComplexVector& a, const ComplexVector& b) {
    // The sizes are compared first because std::equal reads as many elements of b as a has.
    // memcmp, unlike ==, tells 0.0 from -0.0, which a claim about identical bits needs.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Complex& u, const Complex& v) {
               return std::memcmp(&u, &v, sizeof u) == 0;
           });
}

// The mixed-radix engine: within its bound of the exact DFT for many lengths
// and scales, each frame with the same bits alone, in a pair and in a quad.
TEST_CASE("mixed radix") {
    NoInterrupt none;
    WorkMeter meter(none);
    std::vector<std::size_t> lengths = {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16, 25, 27, 30, 32, 45, 64, 100, 128,
                                        243, 360, 625, 1000, 1024, 1536, 2048, 3125, 4096, 6561, 10000, 15625,
                                        19683, 24000, 32768, 59049, 65536, 78125, 100000};
    CHECK_MESSAGE((!mixed_radix_length(0) && !mixed_radix_length(7) && !mixed_radix_length(2 * 9973) &&
                   mixed_radix_length(1) && mixed_radix_length(360)),
                  "mixed_radix_length tells 2^a 3^b 5^c");
    for (const std::size_t n : {0, 7, 14, 2 * 9973}) {
        CHECK_THROWS_AS_MESSAGE(MixedRadixTransform(n, meter), std::invalid_argument,
                                "a mixed-radix transform of length " << n << " is refused");
    }
    // 18 is not a multiple of 12, so the roots of order 12 are not all among those of order 18.
    CHECK_THROWS_AS_MESSAGE(MixedRadixTransform(12, UnitRoots(18, meter), meter), std::invalid_argument,
                            "a mixed-radix transform refuses roots of an order its length does not divide");
    // The result is the smallest length of the form 2^a 3^b 5^c that is not below n: 1 and 0 give
    // 1, and 1000001 gives 1012500 = 2^2 3^4 5^5.
    for (const auto& [n, want] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 1}, {1, 1}, {7, 8}, {11, 12}, {13, 15}, {17, 18}, {101, 108}, {1001, 1024}, {9973, 10000},
             {19946, 20000}, {1000001, 1012500}}) {
        CHECK_MESSAGE(next_mixed_radix_length(n) == want, "next_mixed_radix_length(" << n << ")");
    }
    std::uint64_t state = 12345;
    const auto draw = [&state] {
        // A linear congruential generator whose unsigned product wraps modulo 2^64. The top 53
        // bits scaled by 2^-53 lie in [0, 1), so draws lie in [-0.5, 0.5). The seed is fixed and
        // the state carries on from one length to the next, so inserting a length changes the
        // values of those after it.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
    };
    for (const std::size_t n : lengths) {
        // Besides ordinary values, the bound is tried near both ends of the exponent range. The
        // skip below limits this to n <= 4096, where an output of the large scale stays below 2^12
        // * 2^990 = 2^1002 and cannot overflow.
        for (const double scale : {1.0, 0x1p-1000, 0x1p+990}) {
            if (n > 4096 && scale != 1.0) {
                continue;
            }
            MixedRadixTransform t(n, meter);
            std::vector<ComplexVector> frames(4, ComplexVector(n));
            for (ComplexVector& f : frames) {
                for (Complex& v : f) {
                    v = {draw() * scale, draw() * scale};
                }
            }
            frames[1][n / 2] = {3.0 * scale, -2.0 * scale};  // a spike on random values
            // The transform works in place, so it gets a copy; the untouched frame is needed for
            // the reference DFT and again for the pair and the quad.
            ComplexVector alone = frames[0];
            t(alone);
            const EngineError e = engine_error(frames[0], alone, t);
            const std::string what = " (n = " + std::to_string(n) + ", scale " + std::to_string(std::log2(scale)) + ")";
            CHECK_MESSAGE(e.measured <= e.bound, "the mixed-radix transform is within its bound" << what);
            if (n <= 4096) {
                // Roots of order 6n contain those of order n at every sixth place. Only the error
                // bound is checked for this variant, not equality of bits with t.
                MixedRadixTransform shared(n, UnitRoots(6 * n, meter), meter);
                ComplexVector y = frames[0];
                shared(y);
                const EngineError f = engine_error(frames[0], y, shared);
                CHECK_MESSAGE(f.measured <= f.bound, "the transform on roots of order 6n is within its bound" << what);
            }
            // Keeps the earlier check meaningful: an error bound that had grown very loose would
            // be met by a poor transform too.
            CHECK_MESSAGE(t.error() < 1e-13, "the mixed-radix bound is small" << what);
            FramePair pair(n);
            for (std::size_t i = 0; i < n; ++i) {
                // The two real parts come first and then the two imaginary parts, one lane per
                // frame. The frames differ, so an exchange of lanes would show in the comparison.
                pair[i] = {{frames[0][i].real(), frames[1][i].real()}, {frames[0][i].imag(), frames[1][i].imag()}};
            }
            t(pair);
            ComplexVector lane0(n);
            ComplexVector lane1(n);
            for (std::size_t i = 0; i < n; ++i) {
                lane0[i] = {pair[i].re[0], pair[i].im[0]};
                lane1[i] = {pair[i].re[1], pair[i].im[1]};
            }
            ComplexVector second = frames[1];
            t(second);
            CHECK_MESSAGE((same_bits(lane0, alone) && same_bits(lane1, second)),
                          "a pair's lanes are the frames alone" << what);
            // The four-frame comparison runs only where the transform reports that it takes quads;
            // elsewhere the checks of single frames and pairs stand alone.
            if (t.quads()) {
                FrameQuad quad(n);
                for (std::size_t i = 0; i < n; ++i) {
                    for (std::size_t l = 0; l < 4; ++l) {
                        quad[i].re[l] = frames[l][i].real();
                        quad[i].im[l] = frames[l][i].imag();
                    }
                }
                t(quad);
                bool same = true;
                for (std::size_t l = 0; l < 4; ++l) {
                    ComplexVector f = frames[l];
                    t(f);
                    for (std::size_t i = 0; i < n; ++i) {
                        // A std::complex<double> is laid out as its real part followed by its
                        // imaginary part, so the second comparison reads one double further on.
                        same = same && std::memcmp(&quad[i].re[l], &f[i], sizeof(double)) == 0 &&
                               std::memcmp(&quad[i].im[l], reinterpret_cast<const double*>(&f[i]) + 1,
                                           sizeof(double)) == 0;
                    }
                }
                CHECK_MESSAGE(same, "a quad's lanes are the frames alone" << what);
            }
        }
    }
    // Every root of unity within its bound, for each residue of n modulo 4.
    for (const std::size_t n : {1, 2, 3, 4, 6, 7, 10, 12, 97, 360, 1001, 4096}) {
        const UnitRoots roots(n, meter);
        double worst = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k) /
                                      static_cast<long double>(n);
            // Takes the distance in the complex plane, so the errors of the cosine and the sine
            // count together, and keeps the largest over the whole circle.
            worst = std::max(worst, static_cast<double>(std::abs(LongComplex(roots[k]) -
                                                                 LongComplex(std::cos(angle), std::sin(angle)))));
        }
        CHECK_MESSAGE(worst <= kUnitRootError, "the roots of order " << n << " are within their bound");
    }
}

}  // namespace
