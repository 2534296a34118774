#pragma once

// The chart's ranges and what it draws of them from the history file:
// ranges up to an hour come live from memory; longer ones, and any range
// dragged into the past, from the file, as a median line inside a shaded
// min-max band per pixel column, with each column's loss as a colour along
// the top: samples up to six hours, minute aggregates up to a week, hour
// aggregates beyond.

#include "store/Reader.h"
#include "store/Sample.h"
#include "ui/monitor/ChartScale.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

namespace monitor {

enum class Range : uint8_t { TenMinutes, Hour, SixHours, Day, Week, Month, Year };

enum class Source : uint8_t { Memory, Samples, Minutes, Hours };

struct RangeInfo {
    const char* name; // as the range choice shows it
    int64_t spanMs;
    Source source; // unless dragged into the past, which reads samples
};

inline constexpr int kRangeCount = 7;
const RangeInfo& InfoOf(Range range);

// One host's rows of a stored view: samples or aggregates, oldest first.
struct StoredSeries {
    std::vector<store::Sample> samples;
    std::vector<store::Aggregate> buckets;
    int64_t bucketMs = 0; // how long each bucket spans
};

struct StoredView {
    TimeWindow window;
    std::vector<StoredSeries> series; // in the order of the chart's series
};

// Where the view's rows are read from for a range shown from leftMs on.
Source SourceFor(Range range, bool panned);
// Reads one host's rows of the window from the file.
StoredSeries ReadStored(store::Reader& reader, const std::string& host, Source source,
                        const TimeWindow& window);

// The round-trip axis the view's bands need.
RttAxis StoredAxis(const StoredView& view, size_t drawn, bool logarithmic);

// Draws one series of the view: its band and median line in plot, its loss
// colours in its lane of the strip.
void PaintStored(QPainter& painter, const StoredSeries& series, const TimeWindow& window,
                 const RttAxis& axis, const QRectF& plot, const QRectF& lane, const QColor& colour);

// Green for no loss through yellow to red at half or more lost.
QColor LossShade(double lostShare);

} // namespace monitor
