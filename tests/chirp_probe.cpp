// Runs chirp_frames alone, for the tests and the share measurement: reads
// win_len, hop, n_fft and the series length (four int64) then the series and
// the window (doubles) from standard input, writes the rows (complex64,
// frames that chirp_frames leaves to the direct transform as NaN) to the file
// named by the argument, and prints how many values needed their direct sums,
// how many values there are, and the frames left to the direct transform.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gabor/chirp_frames.hpp"

namespace {

struct NoInterrupt : movari::Interrupt {
    void poll() override {}
};

std::vector<double> read_doubles(std::size_t count) {
    std::vector<double> v(count);
    if (count != 0 && std::fread(v.data(), sizeof(double), count, stdin) != count) {
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t header[4];
    if (argc != 2 || std::fread(header, sizeof header, 1, stdin) != 1) {
        return 2;
    }
    const movari::StftFraming framing{static_cast<std::size_t>(header[0]), static_cast<std::size_t>(header[1]),
                                      static_cast<std::size_t>(header[2])};
    const std::vector<double> series = read_doubles(static_cast<std::size_t>(header[3]));
    const std::vector<double> window = read_doubles(framing.win_len);
    const std::size_t values = movari::stft_frame_count(series.size(), framing) * framing.bins();
    std::vector<std::complex<float>> out(values, std::complex<float>(NAN, NAN));
    NoInterrupt interrupt;
    const movari::ChirpFramesResult result = movari::chirp_frames(series, window, framing, out, interrupt);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), sizeof(out[0]), values, file) != values || std::fclose(file) != 0) {
        return 2;
    }
    std::printf("%zu %zu", result.recomputed, 2 * values);
    for (const std::size_t f : result.direct_frames) {
        std::printf(" %zu", f);
    }
    std::printf("\n");
    return 0;
}
