/*
 * Fits a window into the available area of a screen, first by shrinking it and then by moving it,
 * with the window frame counted in.
 */
#include "ui/monitor/Placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace monitor {

namespace {

// Room for a frame the window manager has not drawn yet: borders and a
// title bar.
constexpr QSize kFrameAllowance{8, 40};

} // namespace

void PlaceOnScreen(QWidget& window, const QWidget* owner, bool centreOnOwner) {
    QScreen* screen = owner && owner->screen() ? owner->screen() : window.screen();
    if (!screen)
        return;
    const QSize frame = window.frameGeometry().size() - window.size();
    const QSize allowance = frame.isEmpty() ? kFrameAllowance : frame;
    const QRect room = screen->availableGeometry();
    QSize fitting = window.size().boundedTo(room.size() - allowance);
    if (fitting != window.size())
        window.resize(fitting);
    QRect wanted(window.pos(), window.size() + allowance);
    if (centreOnOwner && owner)
        wanted.moveCenter(owner->frameGeometry().center());
    // The outer max makes the left and top edges win when the window is too large. right() is the
    // last pixel inside, hence the + 1: on a screen from 0 to 1919, a width of 800 allows x up to
    // 1120.
    int x = std::max(room.left(), std::min(wanted.x(), room.right() + 1 - wanted.width()));
    int y = std::max(room.top(), std::min(wanted.y(), room.bottom() + 1 - wanted.height()));
    if (QPoint(x, y) != window.pos())
        window.move(x, y);
}

} // namespace monitor
