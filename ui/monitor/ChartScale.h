#pragma once

// Where the round-trip chart puts things: the time window it shows and its
// round-trip axis, linear from zero or logarithmic, fitted to the replies
// in that window, with their tick marks.

#include <cstdint>
#include <vector>

namespace monitor {

struct TimeWindow {
    int64_t leftMs = 0;
    int64_t rightMs = 0;
};

// The last span up to the latest sample; while less than a span has been
// gathered, from the first sample on, at least minimumMs wide.
TimeWindow FitTimeWindow(int64_t firstMs, int64_t latestMs, int64_t spanMs, int64_t minimumMs);

class RttAxis {
public:
    // Fitted to round trips between lowest and highest (in microseconds);
    // with none, to a default range.
    static RttAxis Fit(double lowestMicros, double highestMicros, bool logarithmic);

    bool Logarithmic() const { return logarithmic_; }
    double LowMicros() const { return low_; }
    double HighMicros() const { return high_; }
    // 0 at the bottom of the axis, 1 at the top; outside for values beyond.
    double Fraction(double micros) const;
    // Round values within the axis, bottom first, in microseconds.
    std::vector<double> Ticks() const;

private:
    bool logarithmic_ = false;
    double low_ = 0;
    double high_ = 1;
};

} // namespace monitor
