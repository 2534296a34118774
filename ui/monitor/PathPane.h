#pragma once

// The "Path" pane: the selected host's path traced live on the monitor's
// own probing core, one round a cycle, a row a hop as the command's
// --path table shows it; a hop answered by a new router is a log line.

#include "probe/PathHops.h"
#include "probe/ReverseNames.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <unordered_map>
#include <vector>

class QLabel;
class QTableWidget;

namespace monitor {

class ProbeSession;

class PathPane : public QWidget {
    Q_OBJECT

public:
    static constexpr uint8_t kMaxTtl = 30;

    explicit PathPane(QWidget* parent = nullptr);

    // Traces the path to address on session, in place of what was traced;
    // an address of none (not resolved yet) traces nothing.
    void Trace(ProbeSession& session, const QString& host, const probe::Address& address);
    // Forgets the trace; with a session, its targets go too.
    void Clear(ProbeSession* session);
    // The session is going: the figures stay shown, the next Trace() of
    // the same host starts afresh.
    void Detach();
    const QString& TracedHost() const { return host_; }

    // Takes the traced hops' outcomes among these and shows the figures.
    void Take(ProbeSession& session, const std::vector<probe::Outcome>& outcomes);

    QLabel* PathTitle = nullptr;
    QTableWidget* PathTable = nullptr;

signals:
    // "Path to HOST: hop 3 now answered by 10.76.4.2 (was 10.76.3.2)".
    void PathChanged(const QString& line);

private:
    void Record(uint8_t ttl, const probe::Outcome& outcome);
    void DropBeyond(ProbeSession& session, uint8_t distance);
    void Show();

    QString host_;
    probe::Address address_;
    probe::PathHops hops_{kMaxTtl};
    std::vector<probe::TargetId> ids_; // by TTL - 1; 0 once dropped
    std::unordered_map<probe::TargetId, uint8_t> ttlOf_;
    std::vector<probe::Address> lastFrom_;          // by TTL - 1: who answered last
    std::vector<std::vector<probe::Address>> seen_; // by TTL - 1: who ever answered
    probe::ReverseNames names_;
};

} // namespace monitor
