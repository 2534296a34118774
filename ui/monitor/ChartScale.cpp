/*
 * Fits the chart's time window and its round-trip axis to the data, and works out where values and
 * tick marks fall on it. Fit picks rounded bounds with the helpers below; Fraction and Ticks then
 * work from those bounds alone, so an axis needs no further state.
 */
#include "ui/monitor/ChartScale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace monitor {

namespace {

// The smallest round trip an axis tells apart: a microsecond, the core's unit.
constexpr double kFloorMicros = 1.0;
constexpr double kHeadroom = 1.1;
constexpr double kDefaultHighMicros = 1000.0;
constexpr int kLinearParts = 4;

// A step of 1, 2 or 5 times a power of ten that cuts range into about parts pieces.
double NiceStep(double range, int parts) {
    // Range must be above zero, since its logarithm is taken. A range of 1100 in 4 parts gives raw
    // 275 and power 100; 100 and 200 are too small, so the step is 500.
    double raw = range / parts;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (factor * power >= raw * (1 - 1e-9))
            return factor * power;
    return 10.0 * power;
}

// The nearest single-digit values (1, 2, ... 9 times a power of ten) at or
// below and at or above value: bounds of a logarithmic axis.
double DigitBelow(double value) {
    // Value must be above zero. 370 has power 100 and gives 300 here, 400 in DigitAbove. The 1e-9
    // keeps a quotient such as 2.9999999999, a 3 after rounding error, from falling to 2.
    double power = std::pow(10.0, std::floor(std::log10(value)));
    return std::floor(value / power * (1 + 1e-9)) * power;
}

double DigitAbove(double value) {
    double power = std::pow(10.0, std::floor(std::log10(value)));
    return std::ceil(value / power * (1 - 1e-9)) * power;
}

} // namespace

TimeWindow FitTimeWindow(int64_t firstMs, int64_t latestMs, int64_t spanMs, int64_t minimumMs) {
    if (latestMs - firstMs >= spanMs)
        return {latestMs - spanMs, latestMs};
    // With the first sample at 0, the latest at 10 s, a span of 60 s and a minimum of 30 s, the
    // window is 0 to 30 s. The inner min keeps it from growing wider than the span.
    return {firstMs, std::max(latestMs, firstMs + std::min(minimumMs, spanMs))};
}

RttAxis RttAxis::Fit(double lowestMicros, double highestMicros, bool logarithmic) {
    RttAxis axis;
    axis.logarithmic_ = logarithmic;
    // Written as a negation so that NaN, too, takes the default range, as do bounds in reverse
    // order.
    if (!(highestMicros >= lowestMicros) || highestMicros <= 0) {
        lowestMicros = kDefaultHighMicros / 10;
        highestMicros = kDefaultHighMicros;
    }
    highestMicros = std::max(highestMicros, kFloorMicros);
    if (!logarithmic) {
        double top = highestMicros * kHeadroom;
        double step = NiceStep(top, kLinearParts);
        // A highest of 1000 gives a top of 1100 and a step of 500, so the axis ends at 1500. Ticks
        // finds the same step again from 1500, which puts its last mark on the axis end.
        axis.high_ = std::ceil(top / step - 1e-9) * step;
        return axis;
    }
    axis.low_ = DigitBelow(std::max(lowestMicros / kHeadroom, kFloorMicros));
    axis.high_ = DigitAbove(highestMicros * kHeadroom);
    if (axis.high_ <= axis.low_)
        axis.high_ = DigitAbove(axis.low_ * 2);
    return axis;
}

double RttAxis::Fraction(double micros) const {
    if (!logarithmic_)
        return (micros - low_) / (high_ - low_);
    // A logarithm needs a value above zero, so a round trip of 0 is drawn as a tenth of a
    // microsecond, below the axis but finite.
    double clamped = std::max(micros, kFloorMicros / 10);
    return std::log(clamped / low_) / std::log(high_ / low_);
}

std::vector<double> RttAxis::Ticks() const {
    std::vector<double> ticks;
    if (!logarithmic_) {
        double step = NiceStep(high_ - low_, kLinearParts);
        for (double value = low_; value <= high_ * (1 + 1e-9); value += step)
            ticks.push_back(value);
        return ticks;
    }
    // 1, 2 and 5 of each decade; every digit where that leaves too few.
    static constexpr std::array<double, 3> kCoarse = {1, 2, 5};
    static constexpr std::array<double, 9> kFine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // An axis from 300 to 900 has only 500 in the coarse pass, so the fine pass replaces it with
    // 300, 400 and so on to 900. A very narrow axis may still end with fewer than three.
    for (bool fine : {false, true}) {
        ticks.clear();
        for (double power = std::pow(10.0, std::floor(std::log10(low_))); power <= high_;
             power *= 10) {
            auto add = [&](double factor) {
                double value = factor * power;
                if (value >= low_ * (1 - 1e-9) && value <= high_ * (1 + 1e-9))
                    ticks.push_back(value);
            };
            if (fine)
                std::for_each(kFine.begin(), kFine.end(), add);
            else
                std::for_each(kCoarse.begin(), kCoarse.end(), add);
        }
        if (ticks.size() >= 3)
            break;
    }
    return ticks;
}

} // namespace monitor
