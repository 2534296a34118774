/*
 * Reads stored series for the chart on a worker thread. Load leaves a request in a single slot and
 * wakes Run, which takes it, reads each host's series through a reader kept open between requests,
 * and posts the result to the context object's thread.
 */
#include "ui/monitor/HistoryLoader.h"

#include "store/Reader.h"

#include <filesystem>
#include <memory>

namespace monitor {

HistoryLoader::HistoryLoader(QObject* context, std::function<void(Loaded)> done)
    : context_(context)
    , done_(std::move(done))
    , thread_([this] { Run(); }) {}

// Joins the thread, so it waits for a read under way to finish.
HistoryLoader::~HistoryLoader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// A request not yet taken is overwritten. If B and C arrive while A is being read, B is never
// read, but A's answer still comes before C's.
void HistoryLoader::Load(const QString& path, Request request) {
    {
        std::lock_guard lock(mutex_);
        path_ = path.toStdString();
        request_ = std::move(request);
        pending_ = true;
    }
    wake_.notify_all();
}

void HistoryLoader::Run() {
    std::unique_ptr<store::Reader> reader;
    std::string readerPath;
    for (;;) {
        Request request;
        std::string path;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_; });
            if (stopping_)
                return;
            pending_ = false;
            // Taken out under the lock and read without it, so that Load does not wait for the
            // disk.
            request = std::move(request_);
            path = path_;
        }
        Loaded loaded;
        loaded.view.window = request.window;
        try {
            // A history not begun yet has nothing to give.
            if ((!reader || readerPath != path) && std::filesystem::exists(path)) {
                reader = std::make_unique<store::Reader>(path);
                readerPath = path;
            }
            for (const auto& [id, host] : request.hosts) {
                loaded.ids.push_back(id);
                loaded.view.series.push_back(
                    reader ? ReadStored(*reader, host, request.source, request.window)
                           : StoredSeries{});
            }
        } catch (const std::exception&) {
            // Without a reader, the next request opens the file afresh. Ids and series are cleared
            // together because they match by position and the failure may have come between the
            // two; the answer is still sent, with its window but no hosts.
            reader.reset(); // what the recorder says of the file is in the log
            loaded.ids.clear();
            loaded.view.series.clear();
        }
        // The posted call owns its copy of done and the loaded data, so it does not reach back
        // into the loader when it runs.
        QMetaObject::invokeMethod(
            context_,
            [done = done_, loaded = std::move(loaded)]() mutable { done(std::move(loaded)); },
            Qt::QueuedConnection);
    }
}

} // namespace monitor
