#pragma once

// What the monitor does when a host changes state: a line for the log pane,
// a desktop notification and, where the operator set one, a command (run by
// CommandRunner).

#include "ui/monitor/CommandRunner.h"
#include "ui/monitor/MonitorModel.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace monitor {

// "2026-12-31 10:45:12  printer is not answering"
QString StateChangeLine(const StateChange& change);

// Changes that come together beyond this many share one notification.
inline constexpr size_t kNotificationsAtOnce = 3;

// Asks the session bus's notification service to show the changes, each in
// a notification of its own, or past kNotificationsAtOnce one that counts
// them; returns at once. A failure is reported to onError, on the GUI thread.
void SendNotifications(const std::vector<StateChange>& changes,
                       const std::function<void(const QString& error)>& onError);

// The operator's command as program and arguments: split at blanks, double
// quotes grouping, for no shell to run; none when empty.
std::vector<std::string> CommandWords(const QString& command);

// The change as the command gets it: the host and its new state.
CommandChange ForCommand(const StateChange& change);

} // namespace monitor
