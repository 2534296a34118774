#pragma once

// What the monitor does when a host changes state: a line for the log pane,
// a desktop notification and, where the operator set one, a command.

#include "ui/monitor/MonitorModel.h"

#include <QString>

#include <functional>

namespace monitor {

// "2026-12-31 10:45:12  printer is not answering"
QString StateChangeLine(const StateChange& change);

// Asks the session bus's notification service to show the change; returns at
// once. A failure is reported to onError, on the GUI thread.
void SendNotification(const StateChange& change,
                      const std::function<void(const QString& error)>& onError);

// Starts the operator's command with the host and its new state appended to
// its arguments; the command is split into program and arguments at blanks,
// double quotes grouping, and no shell runs it. Returns an error text, or ""
// when it was started (or there is no command).
QString RunAlertCommand(const QString& command, const StateChange& change);

} // namespace monitor
