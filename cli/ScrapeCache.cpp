#include "cli/ScrapeCache.h"

#include "cli/Metrics.h"

#include <utility>

namespace cli {

ScrapeCache::ScrapeCache(Render render, std::chrono::milliseconds reuse, size_t maxPages,
                         std::function<void(const std::string&)> refused)
    : render_(std::move(render))
    , refused_(std::move(refused))
    , reuse_(reuse)
    , maxPages_(maxPages)
    , thread_([this] { Work(); }) {}

ScrapeCache::~ScrapeCache() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ScrapeCache::Get(HttpServer::Reply reply) {
    std::unique_lock lock(mutex_);
    if (auto page = newest_.lock(); page && std::chrono::steady_clock::now() - newestAt_ < reuse_) {
        lock.unlock();
        return reply({200, kMetricsContentType, std::move(page)});
    }
    // A render under way counts as a page held.
    if (!rendering_ && waiting_.empty() && held_->load() >= maxPages_) {
        lock.unlock();
        std::string why = "too many scrapes in flight: " + std::to_string(maxPages_) +
                          " pages are still being sent";
        if (refused_)
            refused_("refused a scrape: " + why);
        return reply({503, "text/plain; charset=utf-8", why + "\n"});
    }
    waiting_.push_back(std::move(reply));
    lock.unlock();
    wake_.notify_one();
}

void ScrapeCache::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (stop_)
            return;
        rendering_ = true;
        lock.unlock();
        std::shared_ptr<const std::string> page;
        std::string failure;
        try {
            std::string text;
            {
                std::lock_guard spare(spare_->mutex);
                text.swap(spare_->buffer);
            }
            text.clear();
            render_(text);
            page = Keep(std::move(text));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        rendering_ = false;
        // Those who came while it was rendered take it too.
        std::vector<HttpServer::Reply> replies = std::move(waiting_);
        waiting_.clear();
        if (page) {
            newest_ = page;
            newestAt_ = std::chrono::steady_clock::now();
        }
        lock.unlock();
        for (HttpServer::Reply& reply : replies)
            if (page)
                reply({200, kMetricsContentType, page});
            else
                reply({500, "text/plain; charset=utf-8", failure + "\n"});
        replies.clear();
        page.reset();
        lock.lock();
    }
}

// The page, counted as held until the last client lets go of it; then its
// buffer is kept spare, unless a larger one already is.
std::shared_ptr<const std::string> ScrapeCache::Keep(std::string page) {
    auto* text = new std::string(std::move(page));
    held_->fetch_add(1);
    return std::shared_ptr<std::string>(text, [held = held_, spare = spare_](std::string* done) {
        std::unique_ptr<std::string> buffer(done);
        held->fetch_sub(1);
        std::lock_guard lock(spare->mutex);
        if (buffer->capacity() > spare->buffer.capacity())
            spare->buffer.swap(*buffer);
    });
}

} // namespace cli
