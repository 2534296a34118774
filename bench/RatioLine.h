#pragma once

// The line of a measurement taken side by side with its floor: what was
// measured and its figure, what it was measured against and that figure,
// their ratio and the goal the ratio is held to.

#include <cstdio>

inline void PrintRatioLine(const char* what, double measured, const char* against, double floor,
                           const char* unit, const char* goal) {
    std::printf("%-40s %10.2f %-4s %-26s %10.2f %-4s ratio %7.4f  (goal: %s)\n", what, measured,
                unit, against, floor, unit, measured / floor, goal);
}
