#pragma once

// The selected hosts' round trips over time: one line per host, a mark at
// the top for each loss, the last ten minutes by default; the mouse wheel
// zooms between ten seconds and all that the history keeps.

#include "ui/monitor/History.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <vector>

namespace monitor {

class RttChart : public QWidget {
    Q_OBJECT

public:
    struct Series {
        QString host;
        probe::TargetId id = 0;
    };

    static constexpr std::chrono::seconds kDefaultSpan{600};
    static constexpr std::chrono::seconds kMinimumSpan{10};
    // Lines drawn at most; the legend counts the rest, which stay exportable.
    static constexpr size_t kMaximumLines = 16;

    RttChart(const History& history, QWidget* parent = nullptr);

    void SetSeries(std::vector<Series> series);
    // All the hosts chosen, also those beyond the lines drawn.
    const std::vector<Series>& SeriesShown() const { return series_; }
    // Whether any of the outcomes is about a host whose line is drawn.
    bool Shows(const std::vector<probe::Outcome>& outcomes) const;

    // The longest span worth showing: what the history keeps at this interval.
    void SetInterval(std::chrono::milliseconds interval);
    // Clamped between the minimum span and what is kept.
    void SetSpan(std::chrono::seconds span);
    std::chrono::seconds Span() const { return span_; }
    std::chrono::seconds MaximumSpan() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int64_t RightEdgeMs() const;

    const History& history_;
    std::vector<Series> series_;
    std::chrono::milliseconds interval_{1000};
    std::chrono::seconds span_ = kDefaultSpan;
};

} // namespace monitor
