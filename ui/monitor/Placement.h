#pragma once

// Where a window of its own opens: whole on the screen that holds its
// owner, so that no kept size or place from a larger screen hides its edges.

class QWidget;

namespace monitor {

// Shrinks the window to the available area of the owner's screen (its own
// where it has no owner) and moves it within; centred over the owner when
// asked. Where even its least size does not fit, it starts at the top left.
void PlaceOnScreen(QWidget& window, const QWidget* owner, bool centreOnOwner);

} // namespace monitor
