#include "ui/monitor/Alerts.h"

#include "ui/ProductFacts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QVariantMap>

#include <map>

namespace monitor {

namespace {

constexpr int kNotificationTimeoutMs = -1; // the server's default
constexpr qsizetype kNamesInSummary = 10;

QString Summary(const StateChange& change) {
    return change.host + QStringLiteral(" is ") + StateText(change.to);
}

} // namespace

QString StateChangeLine(const StateChange& change) {
    return change.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") +
           Summary(change);
}

namespace {

void Notify(const QString& summary, const QString& body,
            const std::function<void(const QString& error)>& onError) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QString::fromLatin1(kProductName) << 0u << QStringLiteral("network-wired") << summary
         << body << QStringList() << QVariantMap() << kNotificationTimeoutMs;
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

// "2000 hosts changed state": how many went to each state, and the first names.
void NotifyMany(const std::vector<StateChange>& changes,
                const std::function<void(const QString& error)>& onError) {
    std::map<QString, int> counts;
    QStringList names;
    for (const StateChange& change : changes) {
        ++counts[StateText(change.to)];
        if (names.size() < kNamesInSummary)
            names << change.host;
    }
    QStringList tally;
    for (const auto& [state, count] : counts)
        tally << QStringLiteral("%1 %2").arg(count).arg(state);
    QString more =
        changes.size() > static_cast<size_t>(names.size()) ? QStringLiteral(", ...") : QString();
    Notify(QStringLiteral("%1 hosts changed state").arg(changes.size()),
           tally.join(QStringLiteral(", ")) + QStringLiteral(": ") +
               names.join(QStringLiteral(", ")) + more,
           onError);
}

} // namespace

void SendNotifications(const std::vector<StateChange>& changes,
                       const std::function<void(const QString& error)>& onError) {
    if (changes.size() > kNotificationsAtOnce) {
        NotifyMany(changes, onError);
        return;
    }
    for (const StateChange& change : changes) {
        QString body = QStringLiteral("Since ") +
                       change.since.toString(QStringLiteral("HH:mm:ss")) +
                       (change.from == probe::State::Unknown
                            ? QString()
                            : QStringLiteral(", was ") + StateText(change.from));
        Notify(Summary(change), body, onError);
    }
}

std::vector<std::string> CommandWords(const QString& command) {
    std::vector<std::string> words;
    for (const QString& word : QProcess::splitCommand(command))
        words.push_back(word.toLocal8Bit().toStdString());
    return words;
}

CommandChange ForCommand(const StateChange& change) {
    return {change.host.toLocal8Bit().toStdString(),
            StateText(change.to).toLocal8Bit().toStdString()};
}

} // namespace monitor
