#include "ui/monitor/MonitorSettings.h"

#include <QSettings>

namespace monitor {

namespace {

constexpr auto kGroup = "Monitor";

} // namespace

MonitorSettings LoadSettings() {
    QSettings settings;
    settings.beginGroup(kGroup);
    MonitorSettings defaults;
    MonitorSettings loaded;
    loaded.intervalMs = settings.value("interval", defaults.intervalMs).toInt();
    loaded.timeoutMs = settings.value("timeout", defaults.timeoutMs).toInt();
    loaded.size = settings.value("size", defaults.size).toInt();
    loaded.downAfter = settings.value("downAfter", defaults.downAfter).toInt();
    loaded.command = settings.value("command").toString();
    return loaded;
}

void SaveSettings(const MonitorSettings& saved) {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue("interval", saved.intervalMs);
    settings.setValue("timeout", saved.timeoutMs);
    settings.setValue("size", saved.size);
    settings.setValue("downAfter", saved.downAfter);
    settings.setValue("command", saved.command);
}

WindowState LoadWindowState() {
    QSettings settings;
    settings.beginGroup(kGroup);
    return {settings.value("geometry").toByteArray(), settings.value("columns").toByteArray(),
            settings.value("panes").toByteArray()};
}

void SaveWindowState(const WindowState& state) {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue("geometry", state.geometry);
    settings.setValue("columns", state.header);
    settings.setValue("panes", state.splitter);
}

} // namespace monitor
