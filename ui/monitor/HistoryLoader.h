#pragma once

// The chart's reads of the history file, off the GUI thread.

#include "probe/Prober.h"
#include "ui/monitor/HistoryView.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace monitor {

// Reads hosts' rows from a history on a thread of its own; the newest
// request wins, and its answer comes on the GUI thread.
class HistoryLoader {
public:
    struct Request {
        std::vector<std::pair<probe::TargetId, std::string>> hosts;
        Source source = Source::Samples;
        TimeWindow window;
    };
    struct Loaded {
        std::vector<probe::TargetId> ids; // of view.series, in order
        StoredView view;
    };

    HistoryLoader(QObject* context, std::function<void(Loaded)> done);
    ~HistoryLoader();
    HistoryLoader(const HistoryLoader&) = delete;
    HistoryLoader& operator=(const HistoryLoader&) = delete;

    void Load(const QString& path, Request request);

private:
    void Run();

    QObject* context_;
    std::function<void(Loaded)> done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool pending_ = false;
    std::string path_;
    Request request_;
    std::thread thread_;
};

} // namespace monitor
