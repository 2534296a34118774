// The window's logic against the lab's hosts, inside its client namespace:
// gateway and printer answer, nosuchhost has no address, and the router
// drops or rejects what is sent to some of the server's addresses.

#include "tests/ui/window/Form1Fixture.h"

#include "tests/lab/Lab.h"
#include "tests/lab/Topology.h"
#include "tests/support/CaseNames.h"
#include "tests/ui/window/StalledResolver.h"

#include <QDialog>
#include <QInputDialog>
#include <QPushButton>

namespace windowtest {
namespace {

using support::PrintTo;

namespace address = lab::address;

using Rows = std::vector<QStringList>;

// Fixture in which a run advances only when a test calls Tick() or Timer2Timer(): the base SetUp
// builds the window, then TickByHand() blocks the signals of its Timer2. The order matters, since
// the blocker needs the form's timer.
class LabTest : public Form1Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        Form1Test::SetUp();
        TickByHand();
    }

    // Starts a run without pinging anything yet; the first line is sent by the first tick. The
    // handler is called directly, with no mouse event.
    void Run(const char* hostList) {
        form->Memo2->setPlainText(QString::fromLatin1(hostList));
        form->SCHHostPingClick(form->SCHHostPing);
    }

    // Title, cursor, button and timer have to change together. isActive() still tells the truth
    // with the timer's signals blocked, as blocking stops the delivery and not the timer.
    void ExpectBusy(bool busy) {
        EXPECT_EQ(form->windowTitle(), busy ? "Tarnwick - Busy" : "Tarnwick");
        EXPECT_EQ(form->cursor().shape(), busy ? Qt::BusyCursor : Qt::ArrowCursor);
        EXPECT_EQ(form->SCHHostPing->isEnabled(), !busy);
        EXPECT_EQ(form->Timer2->isActive(), busy);
    }
};

// The "#" stays in the text for LineMatches, because the round trip time differs from run to run.
QString Reply(const char* ip) {
    return QStringLiteral("Received 56 bytes from %1 in # msecs").arg(ip);
}

// Six ticks for three hosts: the first sends to gateway, the second to nosuchhost, the third to
// fifth each log a miss, and the sixth writes the failed row and sends to printer in the same
// tick. As printer is the last line, the run ends there.
TEST_F(LabTest, RunOverGatewayNosuchhostAndPrinterTickByTick) {
    Run("gateway\r\nnosuchhost\r\nprinter");
    const QStringList gateway = {"APP:  Sending 56 bytes to (gateway)",
                                 "ICMP: Sending 56 bytes to (10.77.1.1) (Hostname:gateway)",
                                 Reply(address::kRouter)};
    const QStringList nosuchhost = {"APP:  Sending 56 bytes to (nosuchhost)"};
    const QString missed = "Pinging: nosuchhost failed.";
    const QStringList printer = {"APP:  Sending 56 bytes to (printer)",
                                 "ICMP: Sending 56 bytes to (10.77.3.1) (Hostname:printer)",
                                 Reply(address::kNear)};
    const QStringList gatewayRow = {"10.77.1.1", "gateway", "router.lab", "Success"};
    const QStringList missedRow = {"- - -", "nosuchhost", "- - -", "Failed to respond"};
    const QStringList printerRow = {"10.77.3.1", "printer", "near.lab", "Success"};

    struct Step {
        QStringList activity;
        Rows rows;
        bool busy;
    };
    // Each step holds the whole log and table so far, not what its tick added, so a line written
    // too early or twice shows at its own tick.
    const Step steps[] = {
        {gateway, {gatewayRow}, true},
        {gateway + nosuchhost, {gatewayRow}, true},
        {gateway + nosuchhost + QStringList{missed}, {gatewayRow}, true},
        {gateway + nosuchhost + QStringList{missed, missed}, {gatewayRow}, true},
        {gateway + nosuchhost + QStringList{missed, missed, missed}, {gatewayRow}, true},
        {gateway + nosuchhost + QStringList{missed, missed, missed} + printer,
         {gatewayRow, missedRow, printerRow},
         false},
    };
    ExpectBusy(true);
    int tick = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("tick " + std::to_string(++tick));
        Tick();
        ExpectLines(Activity(), step.activity);
        EXPECT_EQ(Results(), step.rows);
        ExpectBusy(step.busy);
    }
    EXPECT_EQ(NextHostIndex, 3);
    EXPECT_EQ(MissedTicks, 0);
}

// The tick that sends the last line also ends the run, so no later tick is left to count misses:
// no "failed" line and no row appear, unlike for nosuchhost in the middle of a list.
TEST_F(LabTest, OneLineWithoutAnAddressEndsTheRunAtOnce) {
    Run("nosuchhost");
    Tick();
    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (nosuchhost)"});
    EXPECT_TRUE(Results().empty());
    ExpectBusy(false);
    EXPECT_FALSE(ReplyHandled);
}

// Targets that have an address but give no echo reply. `status` is the tail of the log line.
struct Unanswered {
    const char* name;
    const char* target;
    const char* status; // "#": whatever the reply head holds
};

class UnansweredTest : public LabTest, public testing::WithParamInterface<Unanswered> {};

TEST_P(UnansweredTest, GetsTheNoReplyLineAndAFailedRow) {
    const QString target = QString::fromLatin1(GetParam().target);
    Run(GetParam().target);
    Tick();
    // With a numeric target the address and the host name in the log are the same text. The failed
    // row comes in the very tick that sent the request, without counted misses.
    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (" + target + ")",
                             "ICMP: Sending 56 bytes to (" + target + ") (Hostname:" + target + ")",
                             "Cannot ping host      (" + target + ") : " + GetParam().status});
    // A numeric target is its own resolved name.
    EXPECT_EQ(Results(), (Rows{{target, target, target, "Failed to respond"}}));
}

INSTANTIATE_TEST_SUITE_P(Reporting, UnansweredTest,
                         testing::Values(Unanswered{"HostUnreachable", address::kHostUnreachable,
                                                    "Destination host unreachable. Status = 11003"},
                                         Unanswered{"TimedOut", address::kDropped,
                                                    "Request timed out. Status = 11010"}),
                         support::CaseName());

// `hostname` is the expected third cell; an address without a name gets an empty cell, not "- -
// -".
struct Answered {
    const char* name;
    const char* target;
    const char* hostname;
};

class AnsweredTest : public LabTest, public testing::WithParamInterface<Answered> {};

TEST_P(AnsweredTest, ShowsTheNameRegisteredForTheAddress) {
    Run(GetParam().target);
    Tick();
    const QString target = QString::fromLatin1(GetParam().target);
    EXPECT_EQ(Results(), (Rows{{target, target, GetParam().hostname, "Success"}}));
}

INSTANTIATE_TEST_SUITE_P(Reporting, AnsweredTest,
                         testing::Values(Answered{"Registered", address::kRouter, "router.lab"},
                                         // The client's own address on its second link has no name.
                                         Answered{"Unregistered", "10.77.3.2", ""}),
                         support::CaseName());

// Traced by tick: 1 sends to nosuchhost and 2 counts a miss; the single ping's reply then counts
// as handled, so tick 3 moves on to gateway and the first nosuchhost gets no row. Tick 4 sends to
// the second nosuchhost, 5 and 6 raise the count from 1 to 3, and 7 gives it up and sends to
// printer.
TEST_F(LabTest, SingleHostReplyWhileAMissIsCountedEndsTheCounting) {
    ModalAnswers answers([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    Run("nosuchhost\ngateway\nnosuchhost\nprinter");
    Tick();
    Tick();
    ASSERT_EQ(MissedTicks, 1);
    PingSingleHost();
    for (int tick = 3; tick <= 7; ++tick)
        Tick();

    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (nosuchhost)",
                             "Pinging: nosuchhost failed.", "Attempting to ping host: localhost",
                             "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:localhost)",
                             Reply("127.0.0.1"), "APP:  Sending 56 bytes to (gateway)",
                             "ICMP: Sending 56 bytes to (10.77.1.1) (Hostname:gateway)",
                             Reply(address::kRouter), "APP:  Sending 56 bytes to (nosuchhost)",
                             // The count went on from 1: given up after two misses.
                             "Pinging: nosuchhost failed.", "Pinging: nosuchhost failed.",
                             "APP:  Sending 56 bytes to (printer)",
                             "ICMP: Sending 56 bytes to (10.77.3.1) (Hostname:printer)",
                             Reply(address::kNear)});
    EXPECT_EQ(Results(), (Rows{{"127.0.0.1", "localhost", "localhost", "Success"},
                               {"10.77.1.1", "gateway", "router.lab", "Success"},
                               {"- - -", "nosuchhost", "- - -", "Failed to respond"},
                               {"10.77.3.1", "printer", "near.lab", "Success"}}));
    ExpectBusy(false);
}

// No address means no ICMP line, no row and no handled reply; outside a run there are also no
// ticks to count misses.
TEST_F(LabTest, SingleHostWithoutAnAddressLeavesOnlyItsFirstLine) {
    ModalAnswers answers([](QWidget* modal) {
        auto* box = static_cast<QInputDialog*>(modal);
        box->setTextValue("nosuchhost");
        box->accept();
    });
    PingSingleHost();
    ExpectLines(Activity(), {"Attempting to ping host: nosuchhost"});
    EXPECT_TRUE(Results().empty());
    EXPECT_FALSE(ReplyHandled);
}

// While an answer is awaited for a whole second and while the resolver
// stalls, the window goes on: its lines are there as they happen and a click
// on "Clear" takes effect at once, and what the run writes is as ever.
class StallTest : public LabTest {
protected:
    // Lets the event loop run until done; what came of a click on Button2
    // (the Activity log's "Clear") made once the log reads `before`.
    QStringList ClearOnceLogReads(const QStringList& before, const std::function<bool()>& done) {
        QStringList seen;
        bool cleared = false;
        RunEventsUntil([&] {
            // The condition is evaluated again and again while events run, so `cleared` limits the
            // test to one click.
            if (!cleared && Activity() == before) {
                form->Button2->click();
                cleared = true;
                // Read right after the click with no events run in between, so it shows the
                // immediate effect.
                seen = Activity();
                EXPECT_TRUE(form->Ping1->Busy()) << "the exchange was over already";
            }
            return done();
        });
        return seen;
    }
};

TEST_F(StallTest, AWaitForAReplyKeepsNeitherLinesNorClicksBack) {
    form->show();
    Run(address::kDropped);
    // Called directly because Tick() would settle the exchange and leave no waiting time in which
    // to click.
    form->Timer2Timer(form->Timer2);
    const QStringList sent = {"APP:  Sending 56 bytes to (10.77.2.10)",
                              "ICMP: Sending 56 bytes to (10.77.2.10) (Hostname:10.77.2.10)"};
    EXPECT_EQ(ClearOnceLogReads(sent, [&] { return !form->Ping1->Busy(); }), QStringList());
    ExpectLines(Activity(),
                {"Cannot ping host      (10.77.2.10) : Request timed out. Status = 11010"});
    EXPECT_EQ(Results(), (Rows{{address::kDropped, address::kDropped, address::kDropped,
                                "Failed to respond"}}));
    ExpectBusy(false);
}

TEST_F(StallTest, AStalledResolverKeepsNeitherLinesNorClicksBack) {
    StalledResolver resolver(2);
    form->show();
    // 10.77.3.2, the client's own, answers; its reverse lookup stalls.
    Run("10.77.3.2\nstalled.name");
    form->Timer2Timer(form->Timer2);
    const QStringList answered = {"APP:  Sending 56 bytes to (10.77.3.2)",
                                  "ICMP: Sending 56 bytes to (10.77.3.2) (Hostname:10.77.3.2)",
                                  Reply("10.77.3.2")};
    // ClearOnceLogReads compares the log exactly, which the varying msecs of a reply line rule
    // out, so the wait is spelled out with LineMatches here.
    bool matched = false;
    RunEventsUntil([&] {
        matched = Activity().size() == 3 && LineMatches(Activity()[2], answered[2]);
        // Stopping when the exchange ends lets the assertion below report a reply that never
        // matched instead of waiting on.
        return matched || !form->Ping1->Busy();
    });
    ASSERT_TRUE(matched);
    ASSERT_TRUE(form->Ping1->Busy()) << "the reverse lookup did not stall";
    EXPECT_TRUE(Results().empty()) << "the row waits for the reverse lookup";
    form->Button2->click();
    EXPECT_TRUE(Activity().isEmpty());
    // Clearing the log does not cancel the exchange: the row still arrives once the lookup is
    // over, with an empty name.
    Settle();
    EXPECT_EQ(Results(), (Rows{{"10.77.3.2", "10.77.3.2", "", "Success"}}));
    EXPECT_TRUE(ReplyHandled);

    // A name the hosts file does not know stalls its forward resolution.
    form->Timer2Timer(form->Timer2);
    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (stalled.name)"});
    EXPECT_TRUE(form->Ping1->Busy());
    Settle();
    ExpectLines(Activity(), {"APP:  Sending 56 bytes to (stalled.name)"});
    ExpectBusy(false); // the last line ends the run, unreported
    // It was true after the first host, so the second tick must have reset it.
    EXPECT_FALSE(ReplyHandled);
}

} // namespace
} // namespace windowtest
