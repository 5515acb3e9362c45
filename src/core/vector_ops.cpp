/*
 * Both helpers compare sizes before reading an element and throw std::invalid_argument on a
 * mismatch, so neither operand is read past its end; two empty vectors give 0.0 from dot and an
 * empty difference.
 */
#include "core/vector_ops.hpp"

#include <stdexcept>

namespace movari {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument("dot: vector size mismatch.");
    }
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        s = s + a[i] * b[i];
    }
    return s;
}

std::vector<double> subtract_vectors(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument("subtract_vectors: size mismatch.");
    }
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        out[i] = a[i] - b[i];
    }
    return out;
}

}  // namespace movari
