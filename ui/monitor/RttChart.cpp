/*
 * Draws the round trips of the chosen series as lines over a time axis, with a strip of losses
 * above the plot. The data comes either from the live sample rings in history_ or, while stored_
 * is set, from a loaded view that brings its own time window. The setters only change state and
 * call update(); paintEvent() then works out Window() and Axis() anew and passes both to the
 * drawing methods, so lines, grid and labels share one scale. DrawnCount() limits every loop over
 * the series.
 */
#include "ui/monitor/RttChart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace monitor {

namespace {

constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
constexpr int kLegendHeight = 18;
constexpr int kStripHeight = 12;
constexpr int kStripGap = 8;
constexpr int kBottomMargin = 22;
constexpr double kZoomStep = 1.25;
constexpr double kMinimumLossWidth = 2.0;

// Chosen by series index modulo 8, alike for live lines, stored lines and the legend, so a host's
// name has the colour of its line.
const std::array<QColor, 8> kSeriesColours = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c),
    QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2),
    QColor(0x7f, 0x7f, 0x7f), QColor(0x17, 0xbe, 0xcf),
};

QColor LossColour(SampleKind kind) {
    switch (kind) {
    case SampleKind::Timeout:
        return QColor(0xd6, 0x27, 0x28);
    case SampleKind::Error:
        return QColor(0xe6, 0x8a, 0x00);
    case SampleKind::Unresolved:
    case SampleKind::Reply:
        break;
    }
    return QColor(0x60, 0x60, 0x60);
}

// The smallest step that fits at most six whole times into the span. Ten minutes hold ten steps of
// one minute but five of two, so the lines stand two minutes apart.
int64_t TimeStepMs(int64_t spanMs) {
    constexpr int64_t kHour = 3'600'000;
    constexpr int64_t kDay = 24 * kHour;
    constexpr std::array<int64_t, 24> steps = {
        1000,       2000,   5000,     10000,    15000,     30000,     60000,     120000,
        300000,     600000, 900000,   1800000,  kHour,     2 * kHour, 3 * kHour, 6 * kHour,
        12 * kHour, kDay,   2 * kDay, 7 * kDay, 14 * kDay, 28 * kDay, 56 * kDay, 91 * kDay};
    for (int64_t step : steps)
        if (spanMs / step <= 6)
            return step;
    return 182 * kDay;
}

// Labels show no more detail than the step needs: seconds below a minute, the date from a day
// upwards.
QString TimeFormat(int64_t stepMs) {
    if (stepMs < 60000)
        return QStringLiteral("HH:mm:ss");
    return stepMs < 24 * 3'600'000 ? QStringLiteral("HH:mm") : QStringLiteral("MMM d");
}

QString MsText(double micros) {
    return QString::number(micros / 1000.0, 'g', 4) + QStringLiteral(" ms");
}

} // namespace

RttChart::RttChart(const History& history, QWidget* parent)
    : QWidget(parent)
    , history_(history) {
    setObjectName("MonitorChart");
    setMinimumHeight(140);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setToolTip(QStringLiteral("Round trips of the selected hosts, losses along the top; the "
                              "wheel zooms, a drag goes back in time"));
}

size_t RttChart::DrawnCount() const {
    return std::min(series_.size(), kMaximumLines);
}

// Looks at the drawn series only: an outcome of a host beyond the line limit does not count.
bool RttChart::Shows(const std::vector<probe::Outcome>& outcomes) const {
    for (const probe::Outcome& outcome : outcomes)
        for (size_t s = 0; s < DrawnCount(); ++s)
            if (series_[s].id == outcome.target)
                return true;
    return false;
}

void RttChart::SetSeries(std::vector<Series> series) {
    series_ = std::move(series);
    update();
}

void RttChart::SetInterval(std::chrono::milliseconds interval) {
    // At least 1 ms, so that the spans and loss widths derived from it stay positive. The span is
    // then set again because its upper limit depends on the interval.
    interval_ = std::max(interval, std::chrono::milliseconds(1));
    SetSpan(span_);
}

// The time a full ring covers: at one sample a second, a capacity of 3600 gives an hour. Never
// below kMinimumSpan, as the clamp in SetSpan() needs its limits in order.
std::chrono::seconds RttChart::MaximumSpan() const {
    auto kept = std::chrono::duration_cast<std::chrono::seconds>(
        interval_ * static_cast<int64_t>(history_.Capacity()));
    return std::max(kept, kMinimumSpan);
}

void RttChart::SetSpan(std::chrono::seconds span) {
    span_ = std::clamp(span, kMinimumSpan, MaximumSpan());
    update();
}

void RttChart::SetLogarithmic(bool logarithmic) {
    logarithmic_ = logarithmic;
    update();
}

QSize RttChart::sizeHint() const {
    return {640, 220};
}

void RttChart::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units. A notch forward divides the span by 1.25, so 600 seconds
    // become 480; a notch back multiplies it.
    int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    double factor = std::pow(kZoomStep, -steps);
    SetSpan(std::chrono::seconds(static_cast<int64_t>(std::llround(span_.count() * factor))));
    event->accept();
}

TimeWindow RttChart::Window() const {
    if (stored_)
        return stored_->window;
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t latest = std::numeric_limits<int64_t>::min();
    for (size_t s = 0; s < DrawnCount(); ++s) {
        const SampleRing* ring = history_.Of(series_[s].id);
        if (!ring || ring->Size() == 0)
            continue;
        first = std::min(first, ring->At(0).timeMs);
        latest = std::max(latest, ring->At(ring->Size() - 1).timeMs);
    }
    // The start values are still in place only when no drawn host has a sample; the window is then
    // fitted around the present.
    if (latest < first)
        first = latest = QDateTime::currentMSecsSinceEpoch();
    constexpr int64_t kMinimumMs = std::chrono::milliseconds(kMinimumSpan).count();
    return FitTimeWindow(first, latest, std::chrono::milliseconds(span_).count(), kMinimumMs);
}

RttAxis RttChart::Axis() const {
    if (stored_)
        return StoredAxis(*stored_, DrawnCount(), logarithmic_);
    TimeWindow window = Window();
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (size_t s = 0; s < DrawnCount(); ++s) {
        const SampleRing* ring = history_.Of(series_[s].id);
        for (size_t i = 0; ring && i < ring->Size(); ++i) {
            const Sample& sample = ring->At(i);
            // Only replies inside the window shape the scale. Without any, Fit() receives the
            // infinities, lowest above highest.
            if (sample.timeMs < window.leftMs || sample.kind != SampleKind::Reply)
                continue;
            lowest = std::min(lowest, static_cast<double>(sample.rttMicros));
            highest = std::max(highest, static_cast<double>(sample.rttMicros));
        }
    }
    return RttAxis::Fit(lowest, highest, logarithmic_);
}

QRectF RttChart::LossStrip() const {
    return {static_cast<double>(kLeftMargin), static_cast<double>(kLegendHeight),
            static_cast<double>(width() - kLeftMargin - kRightMargin),
            static_cast<double>(kStripHeight)};
}

QRectF RttChart::PlotArea() const {
    double top = kLegendHeight + kStripHeight + kStripGap;
    return {static_cast<double>(kLeftMargin), top,
            static_cast<double>(width() - kLeftMargin - kRightMargin),
            height() - top - kBottomMargin};
}

void RttChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF plot = PlotArea();
    // Too small to draw in; this also keeps the widths used as divisors well above zero.
    if (plot.width() < 10 || plot.height() < 10)
        return;
    if (series_.empty()) {
        painter.drawText(rect(), Qt::AlignCenter,
                         QStringLiteral("Select hosts in the table to see their round trips"));
        return;
    }
    TimeWindow window = Window();
    RttAxis axis = Axis();
    DrawAxes(painter, window, axis);
    for (size_t s = 0; s < DrawnCount(); ++s) {
        if (!stored_) {
            DrawSeries(painter, s, window, axis);
            continue;
        }
        // The view is set separately from the series and can hold fewer of them. The two are
        // matched by index, so their order has to agree.
        if (s >= stored_->series.size())
            break;
        QRectF strip = LossStrip();
        // Each host gets an equal share of the strip's height: three hosts have 4 pixels each of
        // the 12.
        double lane = strip.height() / static_cast<double>(DrawnCount());
        PaintStored(
            painter, stored_->series[s], window, axis, plot,
            QRectF(strip.left(), strip.top() + lane * static_cast<double>(s), strip.width(), lane),
            kSeriesColours[s % kSeriesColours.size()]);
    }
    DrawLegend(painter);
}

// A null view brings the chart back to the live samples.
void RttChart::SetStored(std::shared_ptr<const StoredView> view) {
    stored_ = std::move(view);
    update();
}

void RttChart::mousePressEvent(QMouseEvent* event) {
    dragX_ = event->position().x();
    event->accept();
}

void RttChart::mouseMoveEvent(QMouseEvent* event) {
    // Without a pan_ callback a drag does nothing. The chart does not shift its own window; it
    // reports the distance and leaves the move to the callback.
    if (!(event->buttons() & Qt::LeftButton) || !pan_)
        return;
    TimeWindow window = Window();
    double width = std::max(PlotArea().width(), 1.0);
    double moved = event->position().x() - dragX_;
    // Scales pixels to time: on a plot 600 pixels wide that shows ten minutes, one pixel is a
    // second. A drag to the right is positive.
    auto deltaMs = static_cast<int64_t>(moved / width * double(window.rightMs - window.leftMs));
    // dragX_ stays where it was, so moves too small for a millisecond add up instead of being
    // lost.
    if (deltaMs == 0)
        return;
    dragX_ = event->position().x();
    pan_(deltaMs);
    event->accept();
}

void RttChart::DrawAxes(QPainter& painter, const TimeWindow& window, const RttAxis& axis) {
    QRectF plot = PlotArea();
    QRectF strip = LossStrip();
    const QPen grid(QColor(0xe0, 0xe0, 0xe0));
    const QColor text = palette().color(QPalette::WindowText);
    for (double micros : axis.Ticks()) {
        // Widget y grows downwards, so the fraction is taken off the bottom edge.
        double y = plot.bottom() - plot.height() * axis.Fraction(micros);
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(text);
        painter.drawText(QRectF(0, y - 8, kLeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         MsText(micros));
    }
    int64_t spanMs = window.rightMs - window.leftMs;
    int64_t timeStep = TimeStepMs(spanMs);
    QString timeFormat = TimeFormat(timeStep);
    // The first multiple of the step after the left edge: with a left edge of 125000 and a step of
    // 60000 it is 180000. The lines thus stick to fixed times and move along with the data as the
    // window advances.
    for (int64_t t = (window.leftMs / timeStep + 1) * timeStep; t <= window.rightMs;
         t += timeStep) {
        double x = plot.left() + plot.width() * static_cast<double>(t - window.leftMs) / spanMs;
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(text);
        painter.drawText(QRectF(x - 40, plot.bottom() + 3, 80, kBottomMargin - 3),
                         Qt::AlignHCenter | Qt::AlignTop,
                         QDateTime::fromMSecsSinceEpoch(t).toString(timeFormat));
    }
    painter.setPen(text);
    painter.drawRect(plot);
    painter.setPen(QColor(0xc0, 0xc0, 0xc0));
    painter.drawRect(strip);
    painter.setPen(text);
    painter.drawText(QRectF(0, strip.top() - 2, kLeftMargin - 6, strip.height() + 4),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("losses"));
}

// The host's line, broken at each loss, and its losses in its lane of the strip.
void RttChart::DrawSeries(QPainter& painter, size_t index, const TimeWindow& window,
                          const RttAxis& axis) {
    const SampleRing* ring = history_.Of(series_[index].id);
    if (!ring)
        return;
    QRectF plot = PlotArea();
    QRectF strip = LossStrip();
    double lane = strip.height() / static_cast<double>(DrawnCount());
    double laneTop = strip.top() + lane * static_cast<double>(index);
    double spanMs = static_cast<double>(window.rightMs - window.leftMs);
    // A loss is as wide as one probe interval, so losses in a row join into a bar. At 600 pixels
    // for ten minutes and one probe a second that is 1 pixel, raised to the minimum of 2.
    double lossWidth = std::max(kMinimumLossWidth, plot.width() * interval_.count() / spanMs);
    auto xOf = [&](int64_t timeMs) {
        return plot.left() + plot.width() * static_cast<double>(timeMs - window.leftMs) / spanMs;
    };

    painter.save();
    // Losses are filled during the walk, clipped to the strip; the path is only collected and is
    // drawn later under the plot's own clip.
    painter.setClipRect(strip);
    painter.setPen(Qt::NoPen);
    QPainterPath path;
    std::vector<QPointF> alone; // replies between losses, which make no line
    size_t run = 0;
    QPointF runStart;
    for (size_t i = 0; i < ring->Size(); ++i) {
        const Sample& sample = ring->At(i);
        // Samples up to one interval left of the window are kept, so the line enters from the edge
        // and does not begin inside the plot. The clip cuts off the overhang.
        if (sample.timeMs < window.leftMs - interval_.count())
            continue;
        double x = xOf(sample.timeMs);
        if (sample.kind != SampleKind::Reply) {
            painter.fillRect(QRectF(x - lossWidth / 2, laneTop, lossWidth, lane),
                             LossColour(sample.kind));
            // The run that this loss ends had a single reply. Its path holds just a moveTo, which
            // paints nothing, so the point is kept to be drawn as a dot.
            if (run == 1)
                alone.push_back(runStart);
            run = 0;
            continue;
        }
        QPointF point(x, plot.bottom() - plot.height() * axis.Fraction(sample.rttMicros));
        // run counts the replies since the last loss; the first one starts a new piece of the
        // path, which leaves the gap.
        if (run++ > 0) {
            path.lineTo(point);
            continue;
        }
        path.moveTo(point);
        runStart = point;
    }
    // The last run has no loss after it to end it, so a lone newest reply is caught here.
    if (run == 1)
        alone.push_back(runStart);
    const QColor colour = kSeriesColours[index % kSeriesColours.size()];
    painter.setClipRect(plot);
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    // The round cap turns each single point into a dot 3 pixels wide.
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawPoints(alone.data(), static_cast<int>(alone.size()));
    // Lifts the clip to the plot, which would otherwise hide the next host's losses and the
    // legend.
    painter.restore();
}

void RttChart::DrawLegend(QPainter& painter) {
    QFontMetrics metrics(font());
    double x = kLeftMargin;
    double baseline = kLegendHeight - 5;
    for (size_t s = 0; s < DrawnCount(); ++s) {
        painter.setPen(kSeriesColours[s % kSeriesColours.size()]);
        painter.drawText(QPointF(x, baseline), series_[s].host);
        x += metrics.horizontalAdvance(series_[s].host) + 16;
    }
    // Selected hosts beyond the line limit are not drawn, so the legend ends with their number.
    if (DrawnCount() < series_.size()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QPointF(x, baseline),
                         QStringLiteral("+%1 more").arg(series_.size() - DrawnCount()));
    }
}

} // namespace monitor
