#include "ui/monitor/Alerts.h"

#include "ui/ProductFacts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QVariantMap>

namespace monitor {

namespace {

constexpr int kNotificationTimeoutMs = -1; // the server's default

QString Summary(const StateChange& change) {
    return change.host + QStringLiteral(" is ") + StateText(change.to);
}

} // namespace

QString StateChangeLine(const StateChange& change) {
    return change.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") +
           Summary(change);
}

void SendNotification(const StateChange& change,
                      const std::function<void(const QString& error)>& onError) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QString body =
        QStringLiteral("Since ") + change.since.toString(QStringLiteral("HH:mm:ss")) +
        (change.from == probe::State::Unknown ? QString()
                                              : QStringLiteral(", was ") + StateText(change.from));
    call << QString::fromLatin1(kProductName) << 0u << QStringLiteral("network-wired")
         << Summary(change) << body << QStringList() << QVariantMap() << kNotificationTimeoutMs;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        onError(QStringLiteral("No session bus for desktop notifications: ") +
                bus.lastError().message());
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onError](QDBusPendingCallWatcher* finished) {
                         QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError())
                             onError(QStringLiteral("Desktop notification failed: ") +
                                     reply.error().message());
                         finished->deleteLater();
                     });
}

QString RunAlertCommand(const QString& command, const StateChange& change) {
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return {};
    QString program = arguments.takeFirst();
    arguments << change.host << StateText(change.to);
    if (!QProcess::startDetached(program, arguments))
        return QStringLiteral("Cannot start the alert command ") + program;
    return {};
}

} // namespace monitor
