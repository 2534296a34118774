// Exchanges made on the component's own thread against loopback: the events
// come back on the component's thread in their order, what a handler adds
// and what waits for the exchange run in turn, and a raising handler ends
// the exchange there.

#include "component/Ping.h"
#include "tests/support/Events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace {

void RunEventsUntil(const std::function<bool()>& done) {
    support::RunEventsUntil(done, std::chrono::seconds(20));
}

// Keeps what a handler raises, as the application's error box would show it.
std::vector<std::string> raised;

void Recording(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        raised.push_back(error.what());
    }
}

class OffThreadTest : public testing::Test {
protected:
    void SetUp() override {
        raised.clear();
        SetHandlerRunner(Recording);
        ping.SetAddress("127.0.0.1");
        ping.OnEchoRequest = [this](QObject*, TObject*) { Note("request"); };
        ping.OnEchoReply = [this](QObject*, TObject*, int32_t status) {
            Note("reply " + std::to_string(status));
        };
    }
    void TearDown() override { SetHandlerRunner(nullptr); }

    // What happened, and that it happened on the component's thread.
    void Note(const std::string& what) {
        happened.push_back(what);
        EXPECT_EQ(QThread::currentThread(), ping.thread()) << what;
    }

    TPing ping;
    std::vector<std::string> happened;
};

TEST_F(OffThreadTest, EventsComeBackInOrderAndWhatWaitsRunsAfter) {
    std::atomic<bool> workOffThread{false};
    ping.OnEchoReply = [&](QObject*, TObject*, int32_t status) {
        Note("reply " + std::to_string(status));
        // What the reply handler adds belongs to the same exchange.
        ping.RunOffThread([&] { workOffThread = QThread::currentThread() != ping.thread(); },
                          [&] { Note("added work done"); });
    };
    ping.StartEcho([&] { Note("exchange done"); });
    ping.WhenIdle([&] { Note("waited"); });

    EXPECT_TRUE(ping.Busy());
    EXPECT_TRUE(happened.empty()) << "nothing happens inside StartEcho";
    RunEventsUntil([&] { return !ping.Busy(); });

    EXPECT_EQ(happened, (std::vector<std::string>{"request", "reply 1", "added work done",
                                                  "exchange done", "waited"}));
    EXPECT_TRUE(workOffThread);
    EXPECT_TRUE(raised.empty());
    ping.WhenIdle([&] { Note("at once"); });
    EXPECT_EQ(happened.back(), "at once");
}

TEST_F(OffThreadTest, ARaisingHandlerEndsTheExchangeThere) {
    ping.OnEchoRequest = [&](QObject*, TObject*) {
        Note("request");
        throw Exception("no requests today");
    };
    ping.StartEcho([&] { Note("exchange done"); });
    ping.WhenIdle([&] { Note("waited"); });
    RunEventsUntil([&] { return !ping.Busy(); });

    EXPECT_EQ(happened, (std::vector<std::string>{"request", "waited"}));
    EXPECT_EQ(raised, std::vector<std::string>{"no requests today"});
    EXPECT_EQ(ping.LastReply().Status, 0u) << "nothing was sent";
}

TEST_F(OffThreadTest, AnUnresolvableTargetEndsWithoutEchoEvents) {
    std::vector<std::string> shown;
    ping.OnDisplay = [&](QObject*, TObject*, const std::string& msg) { shown.push_back(msg); };
    ping.SetAddress("name.invalid");
    ping.StartEcho([&] { Note("exchange done"); });
    RunEventsUntil([&] { return !ping.Busy(); });

    EXPECT_EQ(happened, std::vector<std::string>{"exchange done"});
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Unable to resolve name.invalid", "Invalid host address"}));
    EXPECT_EQ(ping.StatusText(), "Bad Destination");
}

} // namespace
