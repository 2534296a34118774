// The round-trip chart: the window and axis it fits to what it shows, and
// where its lines and loss marks land when painted.

#include "ui/monitor/ChartScale.h"
#include "ui/monitor/History.h"
#include "ui/monitor/RttChart.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <chrono>

namespace monitortest {
namespace {

using namespace std::chrono_literals;
using K = probe::OutcomeKind;

// Covers the chart in three layers: the span limits the widget keeps, the functions that fit a
// time window and an axis to given numbers, and the pixels of a painted image. For the last, a
// fixture fills a history with made-up outcomes, and the tests choose series, render the chart and
// look for their colours. Sample times there count from this fixed start, so the expected window
// edges are exact.
constexpr int64_t kStartMs = 1798707600000; // 2026-12-31 09:00:00 UTC

// The round trip is in microseconds and the time in milliseconds since the epoch. The fixture
// passes -1 as the round trip of a timeout.
probe::Outcome At(probe::TargetId target, K kind, int64_t rttMicros, int64_t timeMs) {
    probe::Outcome outcome;
    outcome.target = target;
    outcome.kind = kind;
    outcome.rttMicros = rttMicros;
    outcome.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(timeMs));
    return outcome;
}

TEST(ChartTest, ShowsTenMinutesAndZoomsWithinWhatIsKept) {
    monitor::History history;
    monitor::RttChart chart(history);
    EXPECT_EQ(chart.Span(), 600s);
    chart.SetInterval(1000ms);
    // Both intervals used here come to 3600 samples: 3600 at 1 s make an hour, and 3600 at 250 ms
    // make 900 s.
    EXPECT_EQ(chart.MaximumSpan(), 3600s);
    chart.SetSpan(1s);
    EXPECT_EQ(chart.Span(), 10s);
    chart.SetSpan(100h);
    EXPECT_EQ(chart.Span(), 3600s);
    // The span stands at 3600 s, so a shorter interval has to pull it in by itself, with no call
    // to SetSpan.
    chart.SetInterval(250ms); // keeps 15 minutes
    EXPECT_EQ(chart.Span(), 900s);

    // An angle delta of 120 is one notch of a common wheel. Turned away from the user it shrinks
    // the span to four fifths, from 900 s to 720 s. sendEvent delivers at once, so the result can
    // be read on the next line.
    QWheelEvent zoomIn(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&chart, &zoomIn);
    EXPECT_EQ(chart.Span(), 720s);
}

TEST(ChartScaleTest, ShowsFromTheFirstSampleUntilASpanHasPassed) {
    // All values are milliseconds. Until a span has passed, the left edge stays on the first
    // sample; after that it is the latest time less the span, as 700000 - 600000 = 100000. A
    // window below the 10000 minimum grows to the right, which leaves room after the latest
    // sample.
    struct Case {
        int64_t first, latest, span;
        monitor::TimeWindow expected;
    } cases[] = {
        {0, 40000, 600000, {0, 40000}},         // 40 s of ten minutes fill the width
        {0, 3000, 600000, {0, 10000}},          // but never less than the minimum
        {0, 0, 600000, {0, 10000}},             // one sample
        {0, 700000, 600000, {100000, 700000}},  // past the span, the last span
        {0, 40000, 20000, {20000, 40000}},      // zoomed in
        {5000, 605000, 600000, {5000, 605000}}, // exactly a span
    };
    for (const Case& c : cases) {
        monitor::TimeWindow window = monitor::FitTimeWindow(c.first, c.latest, c.span, 10000);
        EXPECT_EQ(window.leftMs, c.expected.leftMs) << c.first << ".." << c.latest;
        EXPECT_EQ(window.rightMs, c.expected.rightMs) << c.first << ".." << c.latest;
    }
}

TEST(ChartScaleTest, FitsTheAxisToTheRepliesShownWithRoundTicks) {
    struct Case {
        double lowest, highest;
        bool logarithmic;
    } cases[] = {
        {30, 30, false},        {30, 45, false},  {900, 21000, false}, {0, 0, false},
        {50, 20000, true},      {30, 30, true},   {0, 120, true},      {1000, 1000000, true},
        {250000, 260000, true}, {7, 9000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lowest << ".." << c.highest << " log " << c.logarithmic);
        monitor::RttAxis axis = monitor::RttAxis::Fit(c.lowest, c.highest, c.logarithmic);
        EXPECT_EQ(axis.Logarithmic(), c.logarithmic);
        // Everything shown lies on the axis, and the highest well up it.
        EXPECT_LE(axis.Fraction(c.highest), 1.0);
        // A highest value of 0 lies on the floor of the axis, so the upper half cannot be asked of
        // it.
        EXPECT_GE(axis.Fraction(c.highest), c.highest > 0 ? 0.5 : 0.0);
        // Zero has no place on a logarithmic axis, so the lowest value is taken as at least 1 us.
        EXPECT_GE(axis.Fraction(std::max(c.lowest, 1.0)), 0.0);
        if (c.logarithmic) {
            EXPECT_GT(axis.LowMicros(), 0);
            // For 250000 to 260000 the axis may start no lower than 25000, which keeps the data
            // from being squeezed under the top.
            EXPECT_GE(axis.LowMicros(), std::max(c.lowest, 1.0) / 10); // not from far below
        } else {
            EXPECT_EQ(axis.LowMicros(), 0);
        }
        std::vector<double> ticks = axis.Ticks();
        ASSERT_GE(ticks.size(), 2u);
        for (double tick : ticks) {
            // The tolerance allows for rounding where a tick falls exactly on an end of the axis.
            EXPECT_GE(axis.Fraction(tick), -1e-9);
            EXPECT_LE(axis.Fraction(tick), 1 + 1e-9);
        }
        EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
    }
    // Far-apart hosts both readable on the logarithmic axis.
    monitor::RttAxis wide = monitor::RttAxis::Fit(50, 20000, true);
    // The two values are about 2.6 decades apart, so the axis may cover at most some 3.7 decades.
    // On a linear axis 50 would lie within a hundredth of the floor.
    EXPECT_GT(wide.Fraction(20000) - wide.Fraction(50), 0.7);
}

// No pixel can pass both colour tests, since red must be above 150 here and below 90 for the line.
bool IsLossRed(QRgb pixel) {
    return qRed(pixel) > 150 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

bool IsFirstLine(QRgb pixel) { // the first series' blue
    return qBlue(pixel) > 140 && qRed(pixel) < 90 && qGreen(pixel) < 150 && qGreen(pixel) > 60;
}

// One host of 30 us answering for 40 s, one losing every third request.
class ChartPaintTest : public testing::Test {
protected:
    ChartPaintTest() {
        history_.SetTargets({1, 2});
        std::vector<probe::Outcome> outcomes;
        // Seconds 0, 3, and so on up to 39 are lost, which makes 14 losses. The second host's
        // samples come 10 ms after the first's, so its last one lies at 39010 ms.
        for (int64_t s = 0; s < 40; ++s) {
            outcomes.push_back(At(1, K::Reply, 30 + s % 3, kStartMs + s * 1000));
            bool lost = s % 3 == 0;
            outcomes.push_back(
                At(2, lost ? K::Timeout : K::Reply, lost ? -1 : 25, kStartMs + s * 1000 + 10));
        }
        history_.Add(outcomes);
        chart_.resize(640, 240);
    }

    QImage Paint(std::vector<monitor::RttChart::Series> series) {
        chart_.SetSeries(std::move(series));
        QImage image(chart_.size(), QImage::Format_RGB32);
        chart_.render(&image);
        return image;
    }

    monitor::History history_;
    // The chart is built from history_, which therefore has to be declared before it.
    monitor::RttChart chart_{history_};
};

TEST_F(ChartPaintTest, DrawsATinyRoundTripAcrossTheWholeWidthAndWellAboveTheFloor) {
    QImage image = Paint({{"fast", 1}});
    EXPECT_EQ(chart_.Window().leftMs, kStartMs);
    // The edge is the shown host's last sample, not the other host's at 39010, so hosts that are
    // not shown must not widen the window.
    EXPECT_EQ(chart_.Window().rightMs, kStartMs + 39000);
    QRectF plot = chart_.PlotArea();
    // The bounds start inside out, so the first matching pixel sets them, and right stays 0 if
    // nothing was drawn. As y grows downwards, lowest is the greatest y found.
    int left = image.width(), right = 0, lowest = 0;
    for (int y = static_cast<int>(plot.top()) + 2; y < plot.bottom() - 1; ++y)
        for (int x = static_cast<int>(plot.left()) + 2; x < plot.right() - 1; ++x)
            if (IsFirstLine(image.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                lowest = std::max(lowest, y);
            }
    ASSERT_GT(right, 0) << "no line drawn";
    EXPECT_LT(left - plot.left(), plot.width() * 0.05);
    EXPECT_LT(plot.right() - right, plot.width() * 0.05);
    EXPECT_LT(lowest, plot.top() + plot.height() * 0.5);
}

TEST_F(ChartPaintTest, MarksLossesInTheStripOnly) {
    QImage image = Paint({{"fast", 1}, {"lossy", 2}});
    // Rounding outwards makes pixels that the strip covers in part count as inside.
    QRect strip = chart_.LossStrip().toAlignedRect();
    int inside = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (IsLossRed(image.pixel(x, y)))
                ++(strip.contains(x, y) ? inside : outside);
    EXPECT_GT(inside, 14 * 2); // 14 losses, at least two pixels each
    EXPECT_EQ(outside, 0);
}

TEST_F(ChartPaintTest, TogglesTheLogarithmicAxis) {
    chart_.SetSeries({{"fast", 1}});
    EXPECT_FALSE(chart_.Axis().Logarithmic());
    chart_.SetLogarithmic(true);
    EXPECT_TRUE(chart_.Axis().Logarithmic());
    // Nothing is painted between the switch and this check, so the axis has to be up to date
    // without a paint.
    EXPECT_LE(chart_.Axis().LowMicros(), 30);
}

} // namespace
} // namespace monitortest
