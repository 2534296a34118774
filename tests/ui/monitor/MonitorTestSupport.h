#pragma once

// What the monitor's tests share: a session bus of their own with a
// notification listener on it, a settings folder of their own, and waiting
// on the event loop for a condition.

#include "tests/ui/window/Form1Fixture.h"
#include "ui/Application.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace monitortest {

// Spins the event loop until done() holds or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A dbus-daemon of the test's own, on a socket in /tmp; the program's
// session bus from before its first use.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr)
            return;
        char address[512] = {};
        long pid = 0;
        if (std::fgets(address, sizeof address, out) != nullptr &&
            std::fscanf(out, "%ld", &pid) == 1) {
            std::string text(address);
            text.erase(text.find_last_not_of("\r\n") + 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
            pid_ = static_cast<pid_t>(pid);
        }
        pclose(out);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

struct Notification {
    QString application;
    QString summary;
    QString body;
};

// The desktop's notification service as the monitor sees it, on a
// connection of its own so that calls travel through the bus.
class NotificationListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationListener()
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                    QStringLiteral("notification-listener"))) {
        registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                                 this, QDBusConnection::ExportAllSlots) &&
                      connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationListener() override {
        connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    bool Registered() const { return registered_; }
    const std::vector<Notification>& Received() const { return received_; }
    QStringList Summaries() const {
        QStringList summaries;
        for (const Notification& notification : received_)
            summaries << notification.summary;
        return summaries;
    }

public slots:
    uint Notify(const QString& application, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        received_.push_back({application, summary, body});
        return static_cast<uint>(received_.size());
    }

private:
    QDBusConnection connection_;
    bool registered_ = false;
    std::vector<Notification> received_;
};

// The main of the monitor's test programs: settings in a folder of the
// run's own, a private session bus, and a real application object.
inline int RunMonitorTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    char folder[] = "/tmp/tarnwick-monitor-test-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("XDG_DATA_HOME", folder, 1); // the history file
    PrivateSessionBus bus;
    TApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(folder);
    return status;
}

} // namespace monitortest
