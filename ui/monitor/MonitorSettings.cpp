#include "ui/monitor/MonitorSettings.h"

#include <QSettings>

#include <concepts>
#include <type_traits>

namespace monitor {

namespace {

constexpr auto kGroup = "Monitor";

// Each value's key beside its member, so that loading and saving cannot
// drift apart.
template <typename Kept, typename Visit>
requires std::same_as<std::remove_const_t<Kept>, MonitorSettings>
void EachValue(Kept& kept, Visit visit) {
    visit("interval", kept.intervalMs);
    visit("timeout", kept.timeoutMs);
    visit("size", kept.size);
    visit("downAfter", kept.downAfter);
    visit("command", kept.command);
    visit("logarithmicChart", kept.logarithmicChart);
}

template <typename Kept, typename Visit>
requires std::same_as<std::remove_const_t<Kept>, WindowState>
void EachValue(Kept& kept, Visit visit) {
    visit("geometry", kept.geometry);
    visit("columns", kept.header);
    visit("panes", kept.splitter);
}

// What is not stored keeps its default.
template <typename Kept> Kept Load() {
    QSettings settings;
    settings.beginGroup(kGroup);
    Kept loaded;
    EachValue(loaded, [&settings](const char* key, auto& value) {
        using Value = std::remove_reference_t<decltype(value)>;
        value = settings.value(key, value).template value<Value>();
    });
    return loaded;
}

template <typename Kept> void Save(const Kept& saved) {
    QSettings settings;
    settings.beginGroup(kGroup);
    EachValue(saved,
              [&settings](const char* key, const auto& value) { settings.setValue(key, value); });
}

} // namespace

MonitorSettings LoadSettings() {
    return Load<MonitorSettings>();
}

void SaveSettings(const MonitorSettings& saved) {
    Save(saved);
}

WindowState LoadWindowState() {
    return Load<WindowState>();
}

void SaveWindowState(const WindowState& state) {
    Save(state);
}

} // namespace monitor
