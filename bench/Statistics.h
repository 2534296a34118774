#pragma once

// What the benchmarks draw from their samples. No samples give NaN, which
// prints as such and makes every ratio with it NaN: an empty side must not
// pass for a fast one.

#include <algorithm>
#include <cmath>
#include <vector>

// The middle sample, or the mean of the two middle ones.
inline double Median(std::vector<double> samples) {
    if (samples.empty())
        return NAN;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    if (samples.size() % 2 != 0)
        return *middle;
    return (*std::max_element(samples.begin(), middle) + *middle) / 2;
}

// The sample share (0 to 1) of the way up: 0.99 the 99th percentile, 1 the
// worst.
inline double Percentile(std::vector<double> samples, double share) {
    if (samples.empty())
        return NAN;
    const size_t index = std::min(samples.size() - 1, static_cast<size_t>(share * samples.size()));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                     samples.end());
    return samples[index];
}
