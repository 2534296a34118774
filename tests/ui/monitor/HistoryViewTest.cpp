// The chart's drawing of the history file: a column's loss as its colour
// in the strip, its replies' min-max band and median, nothing where
// nothing came back.

#include "ui/monitor/HistoryView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

using monitor::StoredSeries;
using monitor::TimeWindow;

constexpr int64_t kHourMs = 3'600'000;

// The three round trips are in microseconds, and -1 stands in them where the bucket holds no
// reply.
store::Aggregate Bucket(int64_t timeMs, uint32_t sent, uint32_t received, int32_t low,
                        int32_t median, int32_t high) {
    store::Aggregate bucket;
    bucket.timeMs = timeMs;
    bucket.sent = sent;
    bucket.received = received;
    bucket.rttMinMicros = low;
    bucket.rttMedianMicros = median;
    bucket.rttMaxMicros = high;
    return bucket;
}

TEST(HistoryView, EachColumnShowsItsLossAlongTheTopAndItsBandBelow) {
    // Four hours over four 100-pixel columns: no loss, half lost, nothing
    // sent, all lost.
    StoredSeries series;
    // Hour 2 has no bucket at all, which makes x 200 to 299 the column where nothing was sent.
    // Hour 3 has one with requests but no reply, so it gets a loss colour and no band.
    series.buckets = {Bucket(0, 3600, 3600, 10'000, 20'000, 30'000),
                      Bucket(kHourMs, 3600, 1800, 40'000, 50'000, 60'000),
                      Bucket(3 * kHourMs, 3600, 0, -1, -1, -1)};
    series.bucketMs = kHourMs;
    TimeWindow window{0, 4 * kHourMs};
    monitor::StoredView view{window, {series}};
    monitor::RttAxis axis = monitor::StoredAxis(view, 1, false);
    QImage image(400, 140, QImage::Format_RGB32);
    image.fill(Qt::white);
    QRectF plot(0, 20, 400, 120), lane(0, 0, 400, 10);
    {
        // The block ends the painter before any pixel is read back.
        QPainter painter(&image);
        monitor::PaintStored(painter, series, window, axis, plot, lane, Qt::blue);
    }
    // Image rows count downwards, so a fraction of 0 lies on the plot's bottom edge and 1 on its
    // top.
    auto yOf = [&](double micros) {
        return int(plot.bottom() - plot.height() * axis.Fraction(micros));
    };
    // Row 5 is the middle of the lane, which covers rows 0 to 9. Hues run from 0 to 1: 0 is red
    // and a third is green.
    auto hue = [&](int x) { return image.pixelColor(x, 5).hsvHueF(); };
    EXPECT_NEAR(hue(50), 0.33, 0.02) << "no loss is green";
    EXPECT_NEAR(hue(150), 0.0, 0.02) << "half lost is red";
    EXPECT_EQ(image.pixelColor(250, 5), QColor(Qt::white)) << "nothing sent: no colour";
    EXPECT_NEAR(hue(350), 0.0, 0.02);

    auto shaded = [&](int x, double micros) {
        return image.pixelColor(x, yOf(micros)) != Qt::white;
    };
    EXPECT_TRUE(shaded(30, 15'000)) << "inside the first band";
    EXPECT_FALSE(shaded(30, 35'000)) << "above the first band";
    EXPECT_TRUE(shaded(130, 55'000));
    // 25 ms lies in the first column's band, so this also shows that a band stays within its own
    // column.
    EXPECT_FALSE(shaded(130, 25'000));
    EXPECT_FALSE(shaded(250, 30'000)) << "no band where nothing came back";
    EXPECT_FALSE(shaded(350, 30'000));
}

TEST(HistoryView, SamplesAreBinnedAsBucketsAre) {
    // A reply every 10 s for an hour, every third lost, over 10 columns.
    StoredSeries series;
    // That makes 360 samples, 36 to a column, of which 12 are lost.
    for (int64_t t = 0; t < kHourMs; t += 10'000) {
        store::Sample sample;
        sample.timeMs = t;
        bool lost = (t / 10'000) % 3 == 0;
        sample.kind = lost ? store::Kind::Timeout : store::Kind::Reply;
        sample.rttMicros = lost ? -1 : int32_t(1000 + t / 1000);
        series.samples.push_back(sample);
    }
    TimeWindow window{0, kHourMs};
    monitor::StoredView view{window, {series}};
    monitor::RttAxis axis = monitor::StoredAxis(view, 1, false);
    // The sample at 0 is lost, so the lowest reply is the one at 10 s, 1000 + 10 = 1010. The
    // highest comes at 3590 s with 4590.
    EXPECT_LE(axis.LowMicros(), 1010);
    EXPECT_GE(axis.HighMicros(), 4590);
    QImage image(10, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        monitor::PaintStored(painter, series, window, axis, QRectF(0, 10, 10, 50),
                             QRectF(0, 0, 10, 5), Qt::blue);
    }
    // A third lost: between green and red.
    double hue = image.pixelColor(5, 2).hsvHueF();
    EXPECT_GT(hue, 0.02);
    EXPECT_LT(hue, 0.31);
}

} // namespace
