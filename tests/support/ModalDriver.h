#pragma once

// Answers modal windows from inside their exec(), in two ways:
// ModalDriver expects one dialog of a kind and fails the test without it,
// ModalAnswers answers every modal window a run happens to show.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

// The modal window once it is shown and active: focus arrives with the
// activation, which a loaded machine may deliver a poll later.
inline QWidget* ShownModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || !modal->isActiveWindow())
        return nullptr;
    return modal;
}

// While the driver lives, the first modal widget of the wanted kind to be
// shown gets the action (which should close it). A dialog that never
// appears fails the test; one that is left open is closed after ten seconds
// and fails it, so nothing blocks.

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
        auto* dialog = qobject_cast<Dialog*>(ShownModal());
        if (dialog == nullptr)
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

// Runs answer on every modal window that comes up while it lives, each
// once. The answer must close the window; with nothing to answer for twenty
// seconds it stops, so no test blocks for ever.
class ModalAnswers {
public:
    explicit ModalAnswers(std::function<void(QWidget*)> answer)
        : answer_(std::move(answer)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(5);
    }

    int Count() const { return count_; }

private:
    void Poll() {
        QWidget* modal = ShownModal();
        if (modal == nullptr || modal == last_) {
            if (++idlePolls_ > 4000)
                poll_.stop();
            return;
        }
        idlePolls_ = 0;
        last_ = modal;
        ++count_;
        answer_(modal);
    }

    std::function<void(QWidget*)> answer_;
    QTimer poll_;
    QPointer<QWidget> last_;
    int idlePolls_ = 0;
    int count_ = 0;
};
