/*
 * Turns stored rows of the history file into pixels. ReadStored fetches one host's samples or
 * aggregates for a time window, StoredAxis fits the round-trip axis to the hosts drawn, and
 * PaintStored folds each host's rows into one Column per pixel before painting from these. Samples
 * and buckets end in the same Column, so the painting code is the same for every source. No state
 * is kept between calls; the rows stay with the caller in a StoredView.
 */
#include "ui/monitor/HistoryView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace monitor {

namespace {

// Also the bucket length that ReadStored notes for minute aggregates.
constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;

// Indexed by the value of Range, so the entries must stay in the enum's order. A month counts as
// 31 days and a year as 365.
constexpr std::array<RangeInfo, kRangeCount> kRanges = {{
    {"10 minutes", 10 * kMinuteMs, Source::Memory},
    {"Hour", kHourMs, Source::Memory},
    {"6 hours", 6 * kHourMs, Source::Samples},
    {"Day", kDayMs, Source::Minutes},
    {"Week", 7 * kDayMs, Source::Minutes},
    {"Month", 31 * kDayMs, Source::Hours},
    {"Year", 365 * kDayMs, Source::Hours},
}};

// What one pixel column of a series holds.
struct Column {
    // Counts per column, not requests: a sample that spans three columns counts once in each. Only
    // the ratio of the two is used.
    int64_t sent = 0;
    int64_t received = 0;
    // Both start values give way to the first reply. Without one they stay as they are, and
    // PaintStored skips the column because medians is empty.
    int32_t low = std::numeric_limits<int32_t>::max();
    int32_t high = -1;
    std::vector<int32_t> medians; // the samples' RTTs, or the buckets' medians
};

// How long a sample stands for: until the next one, but no more than twice
// the usual spacing, so that a pause in the data stays a gap.
std::vector<int64_t> SampleSpans(const std::vector<store::Sample>& samples) {
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < samples.size(); ++i)
        gaps.push_back(samples[i].timeMs - samples[i - 1].timeMs);
    // Used as it stands when a single sample leaves no gap to measure.
    int64_t usual = 1;
    if (!gaps.empty()) {
        std::vector<int64_t> sorted = gaps;
        // The median gap, so that a few long pauses do not stretch the usual spacing. Times 0,
        // 1000, 2000 and 9000 give gaps 1000, 1000 and 7000, a usual of 1000, and spans 1000,
        // 1000, 2000 and 1000.
        auto middle = sorted.begin() + ptrdiff_t(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        usual = std::max<int64_t>(*middle, 1);
    }
    std::vector<int64_t> spans;
    for (int64_t gap : gaps)
        spans.push_back(std::min(gap, 2 * usual));
    // The last sample has no successor and gets the usual spacing, which keeps spans as long as
    // samples.
    if (!samples.empty())
        spans.push_back(usual);
    return spans;
}

// Adds to every column that [fromMs, fromMs + spanMs) overlaps.
template <typename Add>
void Cover(std::vector<Column>& bins, const TimeWindow& window, int64_t fromMs, int64_t spanMs,
           Add add) {
    // At least 1 ms, so that an empty window does not divide by zero.
    double width = double(std::max<int64_t>(window.rightMs - window.leftMs, 1));
    auto index = [&](int64_t timeMs) {
        double at = double(timeMs - window.leftMs) / width * double(bins.size());
        // Floor and not a plain cast, which would round -0.5 up to 0 and count a time before the
        // window in the first column.
        return int64_t(std::floor(at));
    };
    int64_t first = std::max<int64_t>(index(fromMs), 0);
    // The span's last millisecond, since its end is exclusive. In a window of 0 to 1000 over 10
    // columns, a span of 100 from 100 covers 100 to 199 and so column 1 alone. A span wholly
    // outside leaves first above last, and nothing is added.
    int64_t last = std::min<int64_t>(index(fromMs + std::max<int64_t>(spanMs, 1) - 1),
                                     int64_t(bins.size()) - 1);
    for (int64_t column = first; column <= last; ++column)
        add(bins[size_t(column)]);
}

std::vector<Column> Bin(const StoredSeries& series, const TimeWindow& window, int columns) {
    std::vector<Column> bins(size_t(std::max(columns, 1)));
    std::vector<int64_t> spans = SampleSpans(series.samples);
    for (size_t i = 0; i < series.samples.size(); ++i) {
        const store::Sample& sample = series.samples[i];
        // Counts neither as sent nor as lost, so a time of failed lookups stays blank. Its own
        // entry in spans is passed over with it.
        if (sample.kind == store::Kind::Unresolved)
            continue;
        Cover(bins, window, sample.timeMs, spans[i], [&](Column& column) {
            ++column.sent;
            if (sample.kind != store::Kind::Reply)
                return;
            ++column.received;
            column.low = std::min(column.low, sample.rttMicros);
            column.high = std::max(column.high, sample.rttMicros);
            column.medians.push_back(sample.rttMicros);
        });
    }
    for (const store::Aggregate& bucket : series.buckets)
        Cover(bins, window, bucket.timeMs, series.bucketMs, [&](Column& column) {
            // Summing the counts weighs each bucket by its requests: 60 of 60 and 30 of 60
            // received make 90 of 120, a quarter lost.
            column.sent += bucket.sent;
            column.received += bucket.received;
            if (bucket.received == 0)
                return;
            column.low = std::min(column.low, bucket.rttMinMicros);
            column.high = std::max(column.high, bucket.rttMaxMicros);
            column.medians.push_back(bucket.rttMedianMicros);
        });
    return bins;
}

// Reorders values, which must not be empty. An even count gives the upper middle: 10, 20, 30, 40
// gives 30. For buckets this is a median of medians, whatever number of replies each holds.
int32_t MedianOf(std::vector<int32_t>& values) {
    auto middle = values.begin() + ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

const RangeInfo& InfoOf(Range range) {
    return kRanges[size_t(range)];
}

Source SourceFor(Range range, bool panned) {
    Source source = InfoOf(range).source;
    return source == Source::Memory && panned ? Source::Samples : source;
}

StoredSeries ReadStored(store::Reader& reader, const std::string& host, Source source,
                        const TimeWindow& window) {
    StoredSeries series;
    switch (source) {
    case Source::Memory:
    case Source::Samples:
        // bucketMs stays 0 here, as only buckets need a length.
        reader.Samples(host, window.leftMs, window.rightMs, series.samples);
        break;
    case Source::Minutes:
        reader.Aggregates(store::Level::Minute, host, window.leftMs, window.rightMs,
                          series.buckets);
        series.bucketMs = kMinuteMs;
        break;
    case Source::Hours:
        reader.Aggregates(store::Level::Hour, host, window.leftMs, window.rightMs, series.buckets);
        series.bucketMs = kHourMs;
        break;
    }
    return series;
}

RttAxis StoredAxis(const StoredView& view, size_t drawn, bool logarithmic) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    // Series past drawn do not stretch the axis; the view may also hold fewer than drawn.
    for (size_t s = 0; s < std::min(drawn, view.series.size()); ++s) {
        const StoredSeries& series = view.series[s];
        for (const store::Sample& sample : series.samples)
            if (sample.kind == store::Kind::Reply) {
                lowest = std::min(lowest, double(sample.rttMicros));
                highest = std::max(highest, double(sample.rttMicros));
            }
        for (const store::Aggregate& bucket : series.buckets)
            if (bucket.received > 0) {
                lowest = std::min(lowest, double(bucket.rttMinMicros));
                highest = std::max(highest, double(bucket.rttMaxMicros));
            }
    }
    // Without any reply this passes infinity as lowest and minus infinity as highest.
    return RttAxis::Fit(lowest, highest, logarithmic);
}

QColor LossShade(double lostShare) {
    // Half lost already counts as worst: 0 gives hue 0.33, 0.25 gives 0.165 and 0.5 or more gives
    // 0.
    double badness = std::clamp(lostShare * 2.0, 0.0, 1.0);
    return QColor::fromHsvF(float(0.33 * (1.0 - badness)), 0.85f, 0.85f);
}

void PaintStored(QPainter& painter, const StoredSeries& series, const TimeWindow& window,
                 const RttAxis& axis, const QRectF& plot, const QRectF& lane,
                 const QColor& colour) {
    int columns = std::max(1, int(plot.width()));
    std::vector<Column> bins = Bin(series, window, columns);
    double step = plot.width() / double(bins.size());
    auto yOf = [&](double micros) { return plot.bottom() - plot.height() * axis.Fraction(micros); };

    painter.save();
    painter.setPen(Qt::NoPen);
    // Whole pixels, so that neighbouring columns neither overlap nor leave seams.
    auto columnOf = [&](size_t i, double top, double bottom) {
        int left = int(std::floor(plot.left() + step * double(i)));
        // The same formula as the next column's left edge, so the two meet exactly.
        int right = std::max(left + 1, int(std::floor(plot.left() + step * double(i + 1))));
        int high = int(std::floor(top));
        return QRect(left, high, right - left, std::max(1, int(std::ceil(bottom)) - high));
    };
    // Painted before the clip to the plot is set, which would cut off a lane outside it. Columns
    // with nothing sent stay blank, which also avoids dividing by zero.
    for (size_t i = 0; i < bins.size(); ++i)
        if (bins[i].sent > 0)
            painter.fillRect(columnOf(i, lane.top(), lane.bottom()),
                             LossShade(1.0 - double(bins[i].received) / double(bins[i].sent)));
    painter.setClipRect(plot);
    QColor band = colour;
    band.setAlphaF(0.25f);
    // Each run of columns with replies is one band polygon, its top edge
    // left to right, its bottom edge back: one fill, not one a column.
    QPainterPath median;
    QPolygonF top, bottom;
    auto closeRun = [&] {
        if (top.isEmpty())
            return;
        // Turns the lower edge right to left, so that the outline runs round the band without
        // crossing itself.
        std::reverse(bottom.begin(), bottom.end());
        painter.setBrush(band);
        painter.drawPolygon(top + bottom);
        top.clear();
        bottom.clear();
    };
    for (size_t i = 0; i < bins.size(); ++i) {
        Column& column = bins[i];
        if (column.medians.empty()) {
            closeRun(); // a gap in the data, or nothing came back
            continue;
        }
        double left = plot.left() + step * double(i);
        double high = yOf(column.high);
        // Y grows downwards, so the highest RTT has the smallest y. The extra pixel keeps a band
        // visible where lowest and highest are equal.
        double low = std::max(yOf(column.low), high + 1);
        top << QPointF(left, high) << QPointF(left + step, high);
        bottom << QPointF(left, low) << QPointF(left + step, low);
        QPointF point(left + step / 2, yOf(MedianOf(column.medians)));
        // A run's first column leaves two points in top, later ones four or more, so the line
        // starts anew after each gap.
        if (top.size() > 2)
            median.lineTo(point);
        else
            median.moveTo(point);
    }
    // A run that reaches the right edge has no gap after it to close it.
    closeRun();
    // Drawn after all bands, so that the line lies on top of them.
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(median);
    painter.restore();
}

} // namespace monitor
