#pragma once

// The application object: the program's title, name, version, maker and
// icon, and the default error box for every exception that a handler lets
// escape. The display name stays unset: Qt would append it to every title.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    // The running application's title: the caption of its error boxes and
    // of the idle main window.
    static QString Title();

    // Delivers the event; an exception that escapes its handler ends up in
    // the default error box, and the program carries on.
    bool notify(QObject* receiver, QEvent* event) override;

    // Runs a handler bound to a widget's signal. Qt's widgets are built
    // without exception support and would leak or skip their clean-up if an
    // exception unwound through them, so while an event is delivered the
    // exception is held here and raised again in notify() once the
    // delivery is back there. Outside any delivery it reaches the caller.
    static void RunHandler(const std::function<void()>& handler);

    // The default error box: the error's message, captioned with the title.
    void ShowException(const std::exception& error);

private:
    QString title_;
    int deliveries_ = 0;
    std::exception_ptr escaped_;
};

// A message as the error boxes show it: a full stop is appended when its
// last character sorts after ".".
QString ErrorBoxText(const QString& message);
