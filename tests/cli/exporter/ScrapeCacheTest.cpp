#include "cli/ScrapeCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the replies handed over, kept as a client that never reads keeps
// its answer.
class Clients {
public:
    cli::HttpServer::Reply Reply() {
        return [this](cli::HttpResponse response) {
            std::lock_guard lock(mutex_);
            responses_.push_back(std::move(response));
            changed_.notify_all();
        };
    }
    const std::vector<cli::HttpResponse>& WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return responses_.size() >= count; });
        return responses_;
    }
    void Forget() {
        std::lock_guard lock(mutex_);
        responses_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<cli::HttpResponse> responses_;
};

TEST(ScrapeCacheTest, RendersOncePerSnapshotForEveryClientAndCapsThePagesHeld) {
    std::atomic<int> renders{0};
    std::vector<size_t> given; // the room of each string handed to render
    cli::ScrapeCache cache(
        [&renders, &given](std::string& page) {
            given.push_back(page.empty() ? page.capacity() : 0);
            std::this_thread::sleep_for(30ms);
            page += "page " + std::to_string(++renders) + std::string(1 << 20, '.');
        },
        300ms, 2);
    Clients clients;
    for (int i = 0; i < 100; ++i)
        cache.Get(clients.Reply());
    const auto& first = clients.WaitFor(100);
    ASSERT_EQ(first.size(), 100u);
    for (const cli::HttpResponse& response : first) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body.get(), first.front().body.get()); // one page, shared
    }
    EXPECT_EQ(renders.load(), 1);
    EXPECT_EQ(cache.PagesHeld(), 1u);

    // Later figures make a second page; with two held by clients a third
    // scrape is refused rather than rendered.
    std::this_thread::sleep_for(400ms);
    cache.Get(clients.Reply());
    EXPECT_EQ(clients.WaitFor(101)[100].body->substr(0, 6), "page 2");
    std::this_thread::sleep_for(400ms);
    cache.Get(clients.Reply());
    EXPECT_EQ(clients.WaitFor(102)[101].status, 503);
    EXPECT_EQ(renders.load(), 2);

    // Once the clients let go, pages go with them, and the next page is
    // written into the memory of one of them.
    clients.Forget();
    EXPECT_EQ(cache.PagesHeld(), 0u);
    cache.Get(clients.Reply());
    EXPECT_EQ(clients.WaitFor(1)[0].status, 200);
    ASSERT_EQ(given.size(), 3u);
    EXPECT_GT(given[2], size_t{1} << 20);
}

} // namespace
