#pragma once

// The monitor window's settings, kept with QSettings in the usual per-user
// place under the application's organisation and name.

#include <QByteArray>
#include <QString>

namespace monitor {

struct MonitorSettings {
    int intervalMs = 1000;
    int timeoutMs = 1000;
    int size = 56;
    int downAfter = 3;
    QString command; // run at every state change; empty for none
    bool logarithmicChart = false;
};

// The window's size and place, its column widths and its panes' sizes.
struct WindowState {
    QByteArray geometry;
    QByteArray header;
    QByteArray splitter;
};

MonitorSettings LoadSettings();
void SaveSettings(const MonitorSettings& settings);
WindowState LoadWindowState();
void SaveWindowState(const WindowState& state);

} // namespace monitor
