// The desktop notification of a state change, through a private session
// bus to a listener of the test's own.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "ui/monitor/Alerts.h"

namespace monitortest {
namespace {

// The time is fixed and local, so the clock time in the notification's body reads 10:45:12 in
// whatever zone the test runs.
monitor::StateChange Change(const char* host, probe::State from, probe::State to) {
    return {QString::fromUtf8(host), from, to,
            QDateTime(QDate(2026, 12, 31), QTime(10, 45, 12), Qt::LocalTime)};
}

TEST(BusTest, NotificationReachesTheDesktopsServiceAndAMissingOneIsReported) {
    // Declared outside the block because both halves of the test report into it: it must stay
    // empty while the listener lives and fill once it is gone.
    QStringList errors;
    auto onError = [&](const QString& error) { errors << error; };
    {
        NotificationListener listener;
        ASSERT_TRUE(listener.Registered()) << "no private session bus";
        monitor::SendNotifications(
            {Change("printer", probe::State::Answering, probe::State::NotAnswering)}, onError);
        ASSERT_TRUE(WaitUntil([&] { return !listener.Received().empty(); }));
        EXPECT_EQ(listener.Received()[0].application, "Tarnwick");
        EXPECT_EQ(listener.Received()[0].summary, "printer is not answering");
        EXPECT_EQ(listener.Received()[0].body, "Since 10:45:12, was answering");

        // An outage: one notification that counts the hosts, not one each.
        std::vector<monitor::StateChange> outage;
        // Hosts h0 to h29 stop answering and h30 to h39 become unresolvable, which gives the 30
        // and 10 of the body.
        for (int i = 0; i < 40; ++i)
            outage.push_back(
                Change(("h" + std::to_string(i)).c_str(), probe::State::Answering,
                       i < 30 ? probe::State::NotAnswering : probe::State::Unresolvable));
        monitor::SendNotifications(outage, onError);
        ASSERT_TRUE(WaitUntil([&] { return listener.Received().size() >= 2; }));
        // Gives a third notification 300 ms to turn up. The result is dropped, since the count on
        // the next line decides.
        WaitUntil([&] { return listener.Received().size() > 2; }, 300);
        ASSERT_EQ(listener.Received().size(), 2u);
        EXPECT_EQ(listener.Received()[1].summary, "40 hosts changed state");
        // Only the first ten hosts are named, in the order given, and the dots stand for the other
        // thirty.
        EXPECT_EQ(listener.Received()[1].body,
                  "30 not answering, 10 unresolvable: h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, ...");
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }
    // The listener went with the block above, so nobody takes this one and the failure has to come
    // through the callback.
    monitor::SendNotifications(
        {Change("printer", probe::State::NotAnswering, probe::State::Answering)}, onError);
    ASSERT_TRUE(WaitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors[0].startsWith("Desktop notification failed: ")) << errors[0].toStdString();
}

} // namespace
} // namespace monitortest
