#pragma once

// /metrics rendered once for every scrape that comes while it is being
// made or soon after, and sent to all of them from one shared copy, so
// that the memory of a page does not grow with the number of clients,
// however slowly they read; past a few pages in flight, a scrape is
// refused with 503 rather than rendered again. A page goes out block by
// block while the rest of it is still being rendered, and the blocks of the
// last page let go are written over by the next: writing a large page into
// memory fresh from the system costs more than rendering it.

#include "cli/HttpServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

class ScrapeCache {
public:
    // What a render writes a page into, a block at a time: each block goes
    // out to the clients as soon as it is added.
    class Page {
    public:
        // A render adds blocks of at least this many bytes, but the last.
        static constexpr size_t kBlockBytes = 1024 * 1024;

        // A buffer for the next block, the memory of an earlier page's
        // where one is left: its bytes are scratch, to be written over.
        std::string Buffer();
        void Add(std::string block) { stream_.Add(std::move(block)); }

    private:
        friend class ScrapeCache;
        Page(StreamedBody& stream, std::deque<std::string> spare)
            : stream_(stream)
            , spare_(std::move(spare)) {}

        StreamedBody& stream_;
        std::deque<std::string> spare_;
    };

    using Render = std::function<void(Page&)>;

    // render makes a page on the cache's own thread; a page younger than
    // reuse is handed out again; at most maxPages are held at once (and the
    // blocks of one more kept spare), and refused (if set) is told of each
    // scrape refused or failed, on Get()'s or the cache's thread.
    ScrapeCache(Render render, std::chrono::milliseconds reuse, size_t maxPages,
                std::function<void(const std::string&)> refused = {});
    ~ScrapeCache();
    ScrapeCache(const ScrapeCache&) = delete;
    ScrapeCache& operator=(const ScrapeCache&) = delete;

    // Replies with a page, now or once the next one is begun.
    void Get(HttpServer::Reply reply);
    // Pages still held by a client or the cache.
    size_t PagesHeld() const { return held_->load(); }

private:
    // The blocks of the page let go last, for the next.
    struct Spare {
        std::mutex mutex;
        std::deque<std::string> blocks;
    };

    void Work();
    std::shared_ptr<StreamedBody> NewPage();
    std::deque<std::string> TakeSpare();

    Render render_;
    std::function<void(const std::string&)> refused_;
    const std::chrono::milliseconds reuse_;
    const size_t maxPages_;
    std::shared_ptr<std::atomic<size_t>> held_ = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<HttpServer::Reply> waiting_;
    std::weak_ptr<const StreamedBody> newest_;
    std::chrono::steady_clock::time_point newestAt_; // when it was begun
    bool rendering_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli
