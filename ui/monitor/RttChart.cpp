#include "ui/monitor/RttChart.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace monitor {

namespace {

constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
constexpr int kTopMargin = 22;
constexpr int kBottomMargin = 22;
constexpr int kLossMarkHeight = 7;
constexpr double kZoomStep = 1.25;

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

// A step of 1, 2 or 5 times a power of ten that cuts range into about parts pieces.
double NiceStep(double range, int parts) {
    double raw = range / parts;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (factor * power >= raw)
            return factor * power;
    return 10.0 * power;
}

int64_t TimeStepMs(int64_t spanMs) {
    constexpr std::array<int64_t, 11> steps = {1000,  2000,   5000,   10000,  15000, 30000,
                                               60000, 120000, 300000, 600000, 900000};
    for (int64_t step : steps)
        if (spanMs / step <= 6)
            return step;
    return 1800000;
}

} // namespace

RttChart::RttChart(const History& history, QWidget* parent)
    : QWidget(parent)
    , history_(history) {
    setObjectName("MonitorChart");
    setMinimumHeight(120);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setToolTip(QStringLiteral("Round trips of the selected hosts; the wheel zooms"));
}

bool RttChart::Shows(const std::vector<probe::Outcome>& outcomes) const {
    size_t drawn = std::min(series_.size(), kMaximumLines);
    for (const probe::Outcome& outcome : outcomes)
        for (size_t s = 0; s < drawn; ++s)
            if (series_[s].id == outcome.target)
                return true;
    return false;
}

void RttChart::SetSeries(std::vector<Series> series) {
    series_ = std::move(series);
    update();
}

void RttChart::SetInterval(std::chrono::milliseconds interval) {
    interval_ = std::max(interval, std::chrono::milliseconds(1));
    SetSpan(span_);
}

std::chrono::seconds RttChart::MaximumSpan() const {
    auto kept = std::chrono::duration_cast<std::chrono::seconds>(
        interval_ * static_cast<int64_t>(history_.Capacity()));
    return std::max(kept, kMinimumSpan);
}

void RttChart::SetSpan(std::chrono::seconds span) {
    span_ = std::clamp(span, kMinimumSpan, MaximumSpan());
    update();
}

QSize RttChart::sizeHint() const {
    return {640, 200};
}

void RttChart::wheelEvent(QWheelEvent* event) {
    int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    double factor = std::pow(kZoomStep, -steps);
    SetSpan(std::chrono::seconds(static_cast<int64_t>(std::llround(span_.count() * factor))));
    event->accept();
}

int64_t RttChart::RightEdgeMs() const {
    int64_t latest = 0;
    for (const Series& series : series_) {
        const SampleRing* ring = history_.Of(series.id);
        if (ring && ring->Size() > 0)
            latest = std::max(latest, ring->At(ring->Size() - 1).timeMs);
    }
    return latest > 0 ? latest : QDateTime::currentMSecsSinceEpoch();
}

void RttChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF plot(kLeftMargin, kTopMargin, width() - kLeftMargin - kRightMargin,
                height() - kTopMargin - kBottomMargin);
    if (plot.width() < 10 || plot.height() < 10)
        return;
    if (series_.empty()) {
        painter.drawText(rect(), Qt::AlignCenter,
                         QStringLiteral("Select hosts in the table to see their round trips"));
        return;
    }

    int64_t rightMs = RightEdgeMs();
    int64_t spanMs = span_.count() * 1000;
    int64_t leftMs = rightMs - spanMs;
    double maxRtt = 1000; // at least 1 ms
    for (size_t s = 0; s < std::min(series_.size(), kMaximumLines); ++s) {
        const SampleRing* ring = history_.Of(series_[s].id);
        for (size_t i = 0; ring && i < ring->Size(); ++i) {
            const Sample& sample = ring->At(i);
            if (sample.timeMs >= leftMs && sample.kind == SampleKind::Reply)
                maxRtt = std::max(maxRtt, static_cast<double>(sample.rttMicros));
        }
    }
    double stepMs = NiceStep(maxRtt * 1.1 / 1000.0, 4);
    double topMs = std::ceil(maxRtt * 1.1 / 1000.0 / stepMs) * stepMs;
    auto xOf = [&](int64_t timeMs) {
        return plot.left() + plot.width() * static_cast<double>(timeMs - leftMs) / spanMs;
    };
    auto yOf = [&](double rttMicros) {
        return plot.bottom() - plot.height() * (rttMicros / 1000.0) / topMs;
    };

    // Axes and grid.
    QPen grid(QColor(0xe0, 0xe0, 0xe0));
    QFontMetrics metrics(font());
    for (double ms = 0; ms <= topMs + stepMs / 2; ms += stepMs) {
        double y = yOf(ms * 1000.0);
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(0, y - 8, kLeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(ms, 'g', 4) + QStringLiteral(" ms"));
    }
    int64_t timeStep = TimeStepMs(spanMs);
    QString timeFormat = timeStep < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    for (int64_t t = (leftMs / timeStep + 1) * timeStep; t <= rightMs; t += timeStep) {
        double x = xOf(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(x - 40, plot.bottom() + 3, 80, kBottomMargin - 3),
                         Qt::AlignHCenter | Qt::AlignTop,
                         QDateTime::fromMSecsSinceEpoch(t).toString(timeFormat));
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(plot);

    // One line per host, broken where a request got no reply.
    painter.setClipRect(plot.adjusted(0, -kLossMarkHeight - 2, 0, 0));
    double legendX = plot.left();
    size_t drawn = std::min(series_.size(), kMaximumLines);
    for (size_t s = 0; s < drawn; ++s) {
        const QColor colour = kSeriesColours[s % kSeriesColours.size()];
        const SampleRing* ring = history_.Of(series_[s].id);
        QPainterPath path;
        bool drawing = false;
        for (size_t i = 0; ring && i < ring->Size(); ++i) {
            const Sample& sample = ring->At(i);
            if (sample.timeMs < leftMs - interval_.count())
                continue;
            double x = xOf(sample.timeMs);
            if (sample.kind != SampleKind::Reply) {
                QColor loss = LossColour(sample.kind);
                painter.setPen(QPen(loss, 2));
                painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.top() + kLossMarkHeight));
                loss.setAlpha(48);
                painter.setPen(QPen(loss, 1));
                painter.drawLine(QPointF(x, plot.top() + kLossMarkHeight),
                                 QPointF(x, plot.bottom()));
                drawing = false;
                continue;
            }
            QPointF point(x, yOf(sample.rttMicros));
            if (drawing)
                path.lineTo(point);
            else
                path.moveTo(point);
            drawing = true;
        }
        painter.setPen(QPen(colour, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);

        painter.save();
        painter.setClipping(false);
        painter.setPen(colour);
        QString label = series_[s].host;
        painter.drawText(QPointF(legendX, kTopMargin - 8), label);
        legendX += metrics.horizontalAdvance(label) + 16;
        painter.restore();
    }
    if (drawn < series_.size()) {
        painter.setClipping(false);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QPointF(legendX, kTopMargin - 8),
                         QStringLiteral("+%1 more").arg(series_.size() - drawn));
    }
}

} // namespace monitor
