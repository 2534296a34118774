#include "ui/WindowHelpers.h"

#include "ui/ProductFacts.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

bool IsClick(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton &&
           static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
}

void OpenMakersAddress() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerUrl)));
}

void TNoEscapeDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

// Outside any namespace, as Qt declares the resources' functions.
void RegisterPictures() {
    [[maybe_unused]] static const bool registered = [] {
        Q_INIT_RESOURCE(tarnwick);
        Q_INIT_RESOURCE(dialogs);
        return true;
    }();
}
