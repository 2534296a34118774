#pragma once

// What the main window and the dialogs share: clicks on pictures and labels,
// the maker's web address, a dialog that Escape does not close, and the
// pictures compiled into the program.

#include <QDialog>

class QEvent;
class QKeyEvent;
class QObject;

// A release of the left button over the watched widget.
bool IsClick(QObject* watched, QEvent* event);

// Opens the maker's web address in the default browser; what the browser
// makes of it is not ours to report.
void OpenMakersAddress();

// A dialog without a cancel button: Escape leaves it open.
class TNoEscapeDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The pictures live in a static library, where nothing else pulls them in:
// they are registered by hand, once, before the first use.
void RegisterPictures();
