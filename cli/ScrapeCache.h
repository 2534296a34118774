#pragma once

// /metrics rendered once for every scrape that comes while it is being
// made or soon after, and sent to all of them from one shared copy, so
// that the memory of a page does not grow with the number of clients,
// however slowly they read; past a few pages in flight, a scrape is
// refused with 503 rather than rendered again. The buffer of the last page
// let go is kept for the next, whose bytes then need no fresh memory from
// the system: writing a large page into new pages costs more than
// rendering it.

#include "cli/HttpServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

class ScrapeCache {
public:
    // Appends a page to an empty string, which may keep the memory of an
    // earlier page.
    using Render = std::function<void(std::string&)>;

    // render makes a page on the cache's own thread; a page younger than
    // reuse is handed out again; at most maxPages are held at once (and one
    // buffer kept spare), and refused (if set) is told of each scrape
    // refused, on Get()'s thread.
    ScrapeCache(Render render, std::chrono::milliseconds reuse, size_t maxPages,
                std::function<void(const std::string&)> refused = {});
    ~ScrapeCache();
    ScrapeCache(const ScrapeCache&) = delete;
    ScrapeCache& operator=(const ScrapeCache&) = delete;

    // Replies with a page, now or once the one being rendered is done.
    void Get(HttpServer::Reply reply);
    // Pages still held by a client or the cache.
    size_t PagesHeld() const { return held_->load(); }

private:
    // The buffer of the page let go last, for the next.
    struct Spare {
        std::mutex mutex;
        std::string buffer;
    };

    void Work();
    std::shared_ptr<const std::string> Keep(std::string page);

    Render render_;
    std::function<void(const std::string&)> refused_;
    const std::chrono::milliseconds reuse_;
    const size_t maxPages_;
    std::shared_ptr<std::atomic<size_t>> held_ = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<HttpServer::Reply> waiting_;
    std::weak_ptr<const std::string> newest_;
    std::chrono::steady_clock::time_point newestAt_;
    bool rendering_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli
