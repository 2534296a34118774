#pragma once

// The monitor window's settings, kept with QSettings in the usual per-user
// place under the application's organisation and name, and the hosts it
// watched last, in a file of their own beside them.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace monitor {

// What a number setting may be: the window's controls and the settings file
// take the same bounds; a stored value beyond them is taken as the nearest.
struct Bounds {
    int minimum = 0;
    int maximum = 0;
};
inline constexpr Bounds kIntervalBounds{100, 3600000};
inline constexpr Bounds kTimeoutBounds{10, 60000};
inline constexpr Bounds kSizeBounds{0, 65500};
inline constexpr Bounds kDownAfterBounds{1, 1000};
inline constexpr Bounds kCommandLimitBounds{1, 3600};
// How long the history file keeps samples (hours), minute and hour
// aggregates (days).
inline constexpr Bounds kKeepSamplesBounds{1, 24 * 365};
inline constexpr Bounds kKeepMinutesBounds{1, 3650};
inline constexpr Bounds kKeepHoursBounds{1, 36500};

struct MonitorSettings {
    int intervalMs = 1000;
    int timeoutMs = 1000;
    int size = 56;
    int downAfter = 3;
    QString command;           // run at every state change; empty for none
    bool recordHistory = true; // into the history file
    bool logarithmicChart = false;
    int commandLimitSeconds = 30; // a command still running then is ended
    // How long the history file keeps samples, minute and hour aggregates.
    int keepSamplesHours = 48;
    int keepMinutesDays = 31;
    int keepHoursDays = 730;
};

// The window's size and place, its column widths and its panes' sizes.
struct WindowState {
    QByteArray geometry;
    QByteArray header;
    QByteArray splitter;
};

MonitorSettings LoadSettings();
WindowState LoadWindowState();
// Each gives an empty text when it was written, or a line saying why not.
QString SaveSettings(const MonitorSettings& settings);
QString SaveWindowState(const WindowState& state);

// The hosts the window watched last (none before the first), and keeping
// them; the second gives why they could not be kept, or an empty text.
QStringList LoadWatchedHosts();
QString SaveWatchedHosts(const QStringList& hosts);

} // namespace monitor
