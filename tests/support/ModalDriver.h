#pragma once

// Drives a modal dialog from inside its exec(): while the driver lives, the
// first modal widget of the wanted kind to be shown and active gets the action (which
// should close it). A dialog that never appears fails the test; one that is
// left open is closed after ten seconds and fails it, so nothing blocks.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

template <class Dialog> class ModalDriver {
public:
    explicit ModalDriver(std::function<void(Dialog&)> action)
        : action_(std::move(action)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        QObject::connect(&guard_, &QTimer::timeout, [] { GiveUp(); });
        guard_.setSingleShot(true);
        poll_.start(10);
        guard_.start(10000);
    }
    ~ModalDriver() {
        if (!ran_)
            ADD_FAILURE() << "no " << Dialog::staticMetaObject.className() << " was shown";
    }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

private:
    void Poll() {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // Shown is not yet active: focus arrives with the activation, which
        // a loaded machine may deliver a poll later.
        if (dialog == nullptr || !dialog->isVisible() || !dialog->isActiveWindow())
            return;
        poll_.stop();
        ran_ = true;
        action_(*dialog);
    }
    static void GiveUp() {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << "a modal " << dialog->metaObject()->className() << " was left open";
            dialog->reject();
        }
    }

    std::function<void(Dialog&)> action_;
    QTimer poll_;
    QTimer guard_;
    bool ran_ = false;
};
