#include "cli/ScrapeCache.h"

#include "cli/Metrics.h"

#include <utility>

namespace cli {
namespace {

// Room past a block's size for the rest of the target it ends with.
constexpr size_t kBlockSlack = 64 * 1024;

} // namespace

std::string ScrapeCache::Page::Buffer() {
    std::string buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.front());
        spare_.pop_front();
    }
    buffer.reserve(kBlockBytes + kBlockSlack);
    return buffer;
}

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
    // The page being rendered, or one young enough.
    if (auto page = newest_.lock();
        page && (rendering_ || std::chrono::steady_clock::now() - newestAt_ < reuse_)) {
        lock.unlock();
        return reply({200, kMetricsContentType, std::move(page)});
    }
    if (waiting_.empty() && held_->load() >= maxPages_) {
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
        std::shared_ptr<StreamedBody> page = NewPage();
        newest_ = page;
        newestAt_ = std::chrono::steady_clock::now();
        rendering_ = true;
        // Those who come while it is rendered take it too.
        std::vector<HttpServer::Reply> replies = std::move(waiting_);
        waiting_.clear();
        lock.unlock();
        for (HttpServer::Reply& reply : replies)
            reply({200, kMetricsContentType, page});
        replies.clear();
        std::string failure;
        try {
            Page writer(*page, TakeSpare());
            render_(writer);
            page->End();
        } catch (const std::exception& error) {
            failure = error.what();
            page->Fail();
        }
        lock.lock();
        rendering_ = false;
        if (!failure.empty())
            newest_.reset();
        lock.unlock();
        if (!failure.empty() && refused_)
            refused_("a scrape failed: " + failure);
        page.reset();
        lock.lock();
    }
}

// A page counted as held until the last client lets go of it; then its
// blocks are kept spare, unless more already are.
std::shared_ptr<StreamedBody> ScrapeCache::NewPage() {
    held_->fetch_add(1);
    return std::shared_ptr<StreamedBody>(new StreamedBody,
                                         [held = held_, spare = spare_](StreamedBody* done) {
                                             std::unique_ptr<StreamedBody> page(done);
                                             std::deque<std::string> blocks = page->TakeBlocks();
                                             held->fetch_sub(1);
                                             std::lock_guard lock(spare->mutex);
                                             if (blocks.size() > spare->blocks.size())
                                                 spare->blocks.swap(blocks);
                                         });
}

std::deque<std::string> ScrapeCache::TakeSpare() {
    std::lock_guard lock(spare_->mutex);
    return std::exchange(spare_->blocks, {});
}

} // namespace cli
