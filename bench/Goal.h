#pragma once

// What each printed figure is held to, and whether it is met, worded alike
// by every benchmark. A figure with no goal of its own is printed "for the
// record", so that no benchmark prints a goal it cannot show.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

class Goal {
public:
    // A figure that sets the others in context, with what it shows.
    static Goal Record(const char* note = "") {
        Goal goal;
        goal.note_ = note;
        return goal;
    }
    // The figure divided by the floor it was measured beside.
    static Goal RatioAtMost(double most) {
        Goal goal;
        goal.ratioMost_ = most;
        return goal;
    }
    // The figure itself.
    static Goal AtMost(double most) { return Goal().AndAtMost(most); }
    // The figure itself, either side of zero.
    static Goal WithinEitherWay(double most) {
        Goal goal = AtMost(most);
        goal.eitherWay_ = true;
        return goal;
    }
    Goal AndAtMost(double most) const {
        Goal goal = *this;
        goal.valueMost_ = most;
        return goal;
    }

    bool IsRecord() const { return !HasRatio() && !HasValue(); }

    bool Met(double value, double ratio) const {
        double held = eitherWay_ ? std::abs(value) : value;
        return (!HasRatio() || ratio <= ratioMost_) && (!HasValue() || held <= valueMost_);
    }

    std::string Text(const char* unit) const {
        if (IsRecord())
            return "none";
        std::string text;
        if (HasRatio())
            text = "ratio at most " + Number(ratioMost_);
        if (HasValue()) {
            text += text.empty() ? "" : ", ";
            text += (eitherWay_ ? "within " : "at most ") + Number(valueMost_);
            if (*unit)
                text += std::string(" ") + unit;
            text += eitherWay_ ? " either way" : "";
        }
        return text;
    }

    // "goal: <text>  met", "goal: <text>  NOT MET", or "for the record".
    std::string Verdict(double value, double ratio, const char* unit) const {
        if (IsRecord())
            return *note_ ? std::string("for the record: ") + note_ : "for the record";
        return "goal: " + Text(unit) + "  " + (Met(value, ratio) ? "met" : "NOT MET");
    }

private:
    static constexpr double kUnset = std::numeric_limits<double>::infinity();

    bool HasRatio() const { return ratioMost_ != kUnset; }
    bool HasValue() const { return valueMost_ != kUnset; }

    static std::string Number(double number) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", number);
        return text;
    }

    double ratioMost_ = kUnset;
    double valueMost_ = kUnset;
    bool eitherWay_ = false;
    const char* note_ = "";
};

// A figure of its own: what it is, its value and unit, and its verdict.
inline void PrintFigure(const char* what, double value, const char* unit, const Goal& goal) {
    std::printf("  %-40s %10.3f %-4s  %s\n", what, value, unit,
                goal.Verdict(value, std::nan(""), unit).c_str());
}

// A figure measured side by side with its floor: both figures, their ratio
// and its verdict.
inline void PrintRatioLine(const char* what, double measured, const char* against, double floor,
                           const char* unit, const Goal& goal) {
    double ratio = measured / floor;
    std::printf("%-40s %10.2f %-4s %-26s %10.2f %-4s ratio %7.4f  %s\n", what, measured, unit,
                against, floor, unit, ratio, goal.Verdict(measured, ratio, unit).c_str());
}
