// The window while an exchange takes its time: a resolver that holds one
// name until the test lets it go stands in for a stalled DNS server.

#include "tests/ui/window/Form1Fixture.h"
#include "tests/ui/window/HeldResolver.h"

#include "component/WorkThread.h"
#include "engine/IcmpModule.h"
#include "engine/Platform.h"
#include "ui/Application.h"
#include "ui/Startup.h"

#include <QDialog>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace windowtest {
namespace {

const QString kLocalhostReply = QStringLiteral("Received 56 bytes from 127.0.0.1 in # msecs");

void RunEventsFor(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    RunEventsUntil([&] { return elapsed.elapsed() >= milliseconds; });
}

class ResponsiveTest : public Form1Test {
protected:
    // The window goes before the resolver lets its name go, so that what it
    // left under way ends before the real resolver is back.
    void TearDown() override {
        blocker.reset();
        form.reset();
        resolver.Release();
    }

    HeldResolver resolver; // before the window, whose engine takes the counted entry
};

TEST_F(ResponsiveTest, TicksWaitForTheExchangeInFlightWhileTheWindowGoesOn) {
    form->Memo2->setPlainText(QStringLiteral("slow.test\n127.0.0.1"));
    int heartbeats = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++heartbeats; });
    heartbeat.start(10);
    form->SCHHostPingClick(form->SCHHostPing);

    // Three intervals and more while the name does not resolve.
    RunEventsUntil([&] { return resolver.Entered(); });
    RunEventsFor(1600);
    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (slow.test)"});
    EXPECT_EQ(MissedTicks, 0) << "no tick came while the exchange was in flight";
    EXPECT_GT(heartbeats, 50) << "the event loop went on meanwhile";

    resolver.Release();
    RunEventsUntil([&] { return !form->Timer2->isActive(); });
    ExpectLines(Activity(),
                {"APP:  Sending 56 bytes to (slow.test)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:slow.test)", kLocalhostReply,
                 "APP:  Sending 56 bytes to (127.0.0.1)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:127.0.0.1)", kLocalhostReply});
    EXPECT_EQ(Results(),
              (std::vector<QStringList>{{"127.0.0.1", "slow.test", "localhost", "Success"},
                                        {"127.0.0.1", "127.0.0.1", "localhost", "Success"}}));
    EXPECT_EQ(MissedTicks, 0);
    EXPECT_FALSE(ReplyHandled);
    EXPECT_EQ(form->windowTitle(), "Tarnwick");
}

TEST_F(ResponsiveTest, SingleHostPingWaitsItsTurn) {
    TickByHand();
    form->Memo2->setPlainText(QStringLiteral("slow.test"));
    form->SCHHostPingClick(form->SCHHostPing);
    form->Timer2Timer(form->Timer2);
    RunEventsUntil([&] { return resolver.Entered(); });
    {
        ModalAnswers answers([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
        form->Button5Click(form->Button5);
    }
    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (slow.test)"});

    resolver.Release();
    Settle();
    ExpectLines(Activity(),
                {"APP:  Sending 56 bytes to (slow.test)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:slow.test)", kLocalhostReply,
                 "Attempting to ping host: localhost",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:localhost)", kLocalhostReply});
    EXPECT_EQ(Results().size(), 2u);
    EXPECT_EQ(form->windowTitle(), "Tarnwick") << "the run ended with its own exchange";
    EXPECT_TRUE(ReplyHandled) << "set by the single host's reply, after the run's end";
}

} // namespace
} // namespace windowtest
