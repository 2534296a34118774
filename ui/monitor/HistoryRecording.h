#pragma once

// The window's history file: every outcome recorded by the store's own
// thread, each host named as written, so that its history outlives Stop,
// Start and the window.

#include "probe/Prober.h"
#include "store/Recorder.h"
#include "store/Sample.h"
#include "ui/monitor/History.h"
#include "ui/monitor/MonitorSettings.h"
#include "ui/monitor/RttChart.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace monitor {

// $XDG_DATA_HOME/Quillmere/Tarnwick/history.sqlite (~/.local/share/...).
QString DefaultHistoryPath();

class HistoryRecording {
public:
    // Starts recording into path, keeping rows as long as the settings say;
    // log gets each of the store's lines on the GUI thread, while context
    // lives.
    HistoryRecording(const QString& path, const MonitorSettings& settings, QObject* context,
                     std::function<void(QString)> log);
    ~HistoryRecording();

    const QString& Path() const { return path_; }
    // The hosts of these ids from now on; the names before stay known for
    // outcomes still on their way.
    void Name(const std::vector<probe::TargetId>& ids, const QStringList& hosts);
    void Take(const std::vector<probe::Outcome>& outcomes);
    // What the file holds of these hosts in [fromMs, toMs), all that was
    // taken written first: for an export, which waits for the disk anyway.
    History Read(const std::vector<RttChart::Series>& hosts, int64_t fromMs, int64_t toMs);

private:
    QString path_;
    std::unique_ptr<store::Recorder> recorder_;
    std::unordered_map<probe::TargetId, std::string> current_;
    std::unordered_map<probe::TargetId, std::string> previous_;
};

// The window's samples of a history's.
std::vector<Sample> ToSamples(const std::vector<store::Sample>& stored);

} // namespace monitor
