#pragma once

// Left clicks as the mouse delivers them, through the application.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace support {

inline void Click(QWidget* widget, QPoint press, QPoint release) {
    QMouseEvent down(QEvent::MouseButtonPress, press, widget->mapToGlobal(press), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, release, widget->mapToGlobal(release),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &up);
}

// A click in the middle of the widget.
inline void Click(QWidget* widget) {
    const QPoint centre = widget->rect().center();
    Click(widget, centre, centre);
}

} // namespace support
