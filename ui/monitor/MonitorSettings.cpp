/*
 * Keeps the monitor's settings and window state in QSettings, and the watched hosts in a text file
 * of their own. One EachValue per struct lists its keys, and the generic Load and Save both walk
 * that list. The savers return an empty string on success and otherwise a message to show; the
 * loaders report nothing and fall back to defaults or an empty list.
 */
#include "ui/monitor/MonitorSettings.h"

#include "probe/HostList.h"
#include "ui/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <concepts>
#include <exception>
#include <type_traits>

namespace monitor {

namespace {

constexpr auto kGroup = "Monitor";
constexpr auto kWatchedHostsFile = "monitor-hosts.txt";

// Each value's key beside its member (and a number's bounds), so that
// loading and saving cannot drift apart.
template <typename Kept, typename Visit>
requires std::same_as<std::remove_const_t<Kept>, MonitorSettings>
void EachValue(Kept& kept, Visit visit) {
    // Kept is const when saving and not when loading, so one list serves both. A renamed key no
    // longer finds the value stored under the old one.
    visit("interval", kept.intervalMs, kIntervalBounds);
    visit("timeout", kept.timeoutMs, kTimeoutBounds);
    visit("size", kept.size, kSizeBounds);
    visit("downAfter", kept.downAfter, kDownAfterBounds);
    // Load looks at bounds for int members only, so the others pass empty ones.
    visit("command", kept.command, Bounds{});
    visit("recordHistory", kept.recordHistory, Bounds{});
    visit("logarithmicChart", kept.logarithmicChart, Bounds{});
    visit("commandLimit", kept.commandLimitSeconds, kCommandLimitBounds);
    visit("keepSamplesHours", kept.keepSamplesHours, kKeepSamplesBounds);
    visit("keepMinutesDays", kept.keepMinutesDays, kKeepMinutesBounds);
    visit("keepHoursDays", kept.keepHoursDays, kKeepHoursBounds);
}

template <typename Kept, typename Visit>
requires std::same_as<std::remove_const_t<Kept>, WindowState>
void EachValue(Kept& kept, Visit visit) {
    // Shares the group with MonitorSettings, so no key may appear in both lists.
    visit("geometry", kept.geometry, Bounds{});
    visit("columns", kept.header, Bounds{});
    visit("panes", kept.splitter, Bounds{});
}

// A stored number, however large or written, as the nearest within bounds;
// anything that is no number keeps the default.
int Clamped(const QVariant& stored, int fallback, Bounds bounds) {
    bool number = false;
    double value = stored.toDouble(&number);
    // NaN is the one value unequal to itself; it has no place between bounds and cannot be cast to
    // int.
    if (!number || value != value)
        return fallback;
    // Clamped as a double before the cast, as a huge number would not fit an int. With bounds 1 to
    // 10, "1e12" gives 10 and "2.9" gives 2.
    return static_cast<int>(std::clamp<double>(value, bounds.minimum, bounds.maximum));
}

// What is not stored keeps its default.
template <typename Kept> Kept Load() {
    QSettings settings;
    settings.beginGroup(kGroup);
    Kept loaded;
    EachValue(loaded, [&settings](const char* key, auto& value, Bounds bounds) {
        using Value = std::remove_reference_t<decltype(value)>;
        if (!settings.contains(key))
            return;
        if constexpr (std::is_same_v<Value, int>)
            value = Clamped(settings.value(key), value, bounds);
        else
            value = settings.value(key, value).template value<Value>();
    });
    return loaded;
}

template <typename Kept> QString Save(const Kept& saved) {
    QSettings settings;
    settings.beginGroup(kGroup);
    EachValue(saved, [&settings](const char* key, const auto& value, Bounds) {
        settings.setValue(key, value);
    });
    // setValue only changes the copy in memory; the write happens here, and without it status()
    // could not yet tell of a failed one.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return {};
    return QStringLiteral("Cannot save the monitor's settings in \"%1\": %2; they last until "
                          "the window closes")
        .arg(settings.fileName(), settings.status() == QSettings::AccessError
                                      ? QStringLiteral("the file cannot be written")
                                      : QStringLiteral("the file is not in the settings format"));
}

QString WatchedHostsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1Char('/') +
           QLatin1String(kWatchedHostsFile);
}

} // namespace

MonitorSettings LoadSettings() {
    return Load<MonitorSettings>();
}

QString SaveSettings(const MonitorSettings& saved) {
    return Save(saved);
}

WindowState LoadWindowState() {
    return Load<WindowState>();
}

QString SaveWindowState(const WindowState& state) {
    return Save(state);
}

QStringList LoadWatchedHosts() {
    QString path = WatchedHostsPath();
    // No file yet is the normal first start, not an error.
    if (!QFileInfo::exists(path))
        return {};
    QStringList hosts;
    try {
        for (const std::string& host : probe::ReadHostList(QFile::encodeName(path).toStdString(),
                                                           probe::HostSource::RegularFile))
            hosts << QString::fromStdString(host);
    } catch (const std::exception&) {
        return {}; // as before the first
    }
    return hosts;
}

QString SaveWatchedHosts(const QStringList& hosts) {
    QString path = WatchedHostsPath();
    try {
        // The folder may not exist before the first save.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // One host a line, each line ended; an empty list leaves a lone line break.
        ReplaceWholeFile(path, (hosts.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

} // namespace monitor
