#include "cli/ScrapeCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Waits (boundedly) until the page's render is over.
void WaitForEnd(const cli::HttpResponse& response) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (response.stream && !response.stream->Look().ended && !response.stream->Look().failed &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
}

// The text of a page as far as it is written.
std::string Text(const cli::HttpResponse& response) {
    std::string text;
    if (!response.stream)
        return text;
    for (size_t i = 0; i < response.stream->Look().blocks; ++i)
        text += response.stream->Block(i);
    return text;
}

TEST(ScrapeCacheTest, RendersOncePerSnapshotForEveryClientAndCapsThePagesHeld) {
    std::atomic<int> renders{0};
    std::vector<const char*> buffers; // of each render's blocks
    cli::ScrapeCache cache(
        [&renders, &buffers](cli::ScrapeCache::Page& page) {
            std::this_thread::sleep_for(30ms);
            std::string block = page.Buffer();
            buffers.push_back(block.data());
            block.assign("page " + std::to_string(++renders)); // over what it held
            page.Add(std::move(block));
            page.Add(std::string(1 << 20, '.'));
        },
        300ms, 2);
    Clients clients;
    for (int i = 0; i < 100; ++i)
        cache.Get(clients.Reply());
    std::vector<cli::HttpResponse> first = clients.WaitFor(100);
    ASSERT_EQ(first.size(), 100u);
    for (const cli::HttpResponse& response : first) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.stream.get(), first.front().stream.get()); // one page, shared
    }
    WaitForEnd(first.front());
    EXPECT_EQ(renders.load(), 1);
    EXPECT_EQ(cache.PagesHeld(), 1u);

    // Later figures make a second page; with two held by clients a third
    // scrape is refused rather than rendered.
    std::this_thread::sleep_for(400ms);
    cache.Get(clients.Reply());
    cli::HttpResponse second = clients.WaitFor(101)[100];
    WaitForEnd(second);
    EXPECT_EQ(Text(second).substr(0, 6), "page 2");
    std::this_thread::sleep_for(400ms);
    cache.Get(clients.Reply());
    EXPECT_EQ(clients.WaitFor(102)[101].status, 503);
    EXPECT_EQ(renders.load(), 2);

    // Once the clients let go, pages go with them, and the next page is
    // written into the memory of one of them.
    clients.Forget();
    first.clear();
    second.stream.reset();
    EXPECT_EQ(cache.PagesHeld(), 0u);
    cache.Get(clients.Reply());
    const cli::HttpResponse third = clients.WaitFor(1)[0];
    EXPECT_EQ(third.status, 200);
    WaitForEnd(third);
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_TRUE(buffers[2] == buffers[0] || buffers[2] == buffers[1]);
}

// A page goes out as it is rendered: its first block reaches the clients
// before the rest is written, and those who scrape meanwhile join it. A
// render that fails ends its page as failed, is told, and the next scrape
// renders afresh.
TEST(ScrapeCacheTest, HandsOutThePageWhileItIsRenderedAndFailsItWhole) {
    std::mutex mutex;
    std::condition_variable changed;
    bool proceed = false;
    std::atomic<int> renders{0};
    std::vector<std::string> told;
    cli::ScrapeCache cache(
        [&](cli::ScrapeCache::Page& page) {
            int render = ++renders;
            page.Add("begun " + std::to_string(render) + "\n");
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 10s, [&] { return proceed; });
            proceed = false;
            if (render == 1)
                throw std::runtime_error("out of figures");
            page.Add("ended\n");
        },
        10s, 4, [&told](const std::string& line) { told.push_back(line); });
    Clients clients;
    cache.Get(clients.Reply());
    const cli::HttpResponse first = clients.WaitFor(1)[0];
    ASSERT_TRUE(first.stream);
    while (first.stream->Look().blocks == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Text(first), "begun 1\n");
    EXPECT_FALSE(first.stream->Look().ended);
    cache.Get(clients.Reply());
    EXPECT_EQ(clients.WaitFor(2)[1].stream.get(), first.stream.get());
    {
        std::lock_guard lock(mutex);
        proceed = true;
    }
    changed.notify_all();
    WaitForEnd(first);
    EXPECT_TRUE(first.stream->Look().failed);

    cache.Get(clients.Reply());
    const cli::HttpResponse second = clients.WaitFor(3)[2];
    ASSERT_TRUE(second.stream);
    EXPECT_NE(second.stream.get(), first.stream.get());
    {
        std::lock_guard lock(mutex);
        proceed = true;
    }
    changed.notify_all();
    WaitForEnd(second);
    EXPECT_EQ(Text(second), "begun 2\nended\n");
    EXPECT_EQ(told, std::vector<std::string>{"a scrape failed: out of figures"});
}

} // namespace
