#pragma once

// The selected hosts' round trips over time: one line per host, each loss
// marked in a strip of its own along the top, the last ten minutes by
// default (from the first sample on while there is less); the round-trip
// axis fits the replies shown, linear from zero or logarithmic, and the
// mouse wheel zooms between ten seconds and all that the history keeps.

#include "ui/monitor/ChartScale.h"
#include "ui/monitor/History.h"
#include "ui/monitor/HistoryView.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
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

    // Draws this view of the history file instead of the samples in
    // memory; none goes back to them.
    void SetStored(std::shared_ptr<const StoredView> view);
    const std::shared_ptr<const StoredView>& Stored() const { return stored_; }
    // Called with how far a drag moved the time axis: positive into the past.
    void SetPanHandler(std::function<void(int64_t)> pan) { pan_ = std::move(pan); }

    void SetLogarithmic(bool logarithmic);
    bool Logarithmic() const { return logarithmic_; }

    // What the next paint shows, and where.
    TimeWindow Window() const;
    RttAxis Axis() const;
    QRectF PlotArea() const;
    QRectF LossStrip() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    size_t DrawnCount() const;
    void DrawAxes(QPainter& painter, const TimeWindow& window, const RttAxis& axis);
    void DrawSeries(QPainter& painter, size_t index, const TimeWindow& window, const RttAxis& axis);
    void DrawLegend(QPainter& painter);

    const History& history_;
    std::vector<Series> series_;
    std::chrono::milliseconds interval_{1000};
    std::chrono::seconds span_ = kDefaultSpan;
    bool logarithmic_ = false;
    std::shared_ptr<const StoredView> stored_;
    std::function<void(int64_t)> pan_;
    double dragX_ = 0;
};

} // namespace monitor
