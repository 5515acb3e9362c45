// Size-checked element-wise helpers. Every sum starts from 0.0 and adds its
// terms one at a time in increasing index order, so results are reproducible
// bit for bit.
#pragma once

#include <vector>

namespace movari {

// Sum of a[i] * b[i]; sizes must agree.
double dot(const std::vector<double>& a, const std::vector<double>& b);

// a - b element by element; sizes must agree.
std::vector<double> subtract_vectors(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace movari
