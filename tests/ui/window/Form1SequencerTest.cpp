// The sequencer against loopback: what a run sends, tick by tick, and
// what a change of the host list during a run makes it send next.

#include "tests/ui/window/LoopbackFixture.h"

#include "tests/support/CaseNames.h"
#include "ui/ProductFacts.h"

namespace windowtest {
namespace {

using support::PrintTo;

TEST_F(LoopbackTest, EmptyHostListStartsNoRun) {
    NextHostIndex = 4;
    MissedTicks = 2;
    form->SCHHostPingClick(form->SCHHostPing);

    EXPECT_EQ(form->windowTitle().toStdString(), std::string("Tarnwick - ") + kMakerUrl);
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetCursor));
    EXPECT_TRUE(form->SCHHostPing->isEnabled());
    EXPECT_FALSE(form->Timer2->isActive());
    EXPECT_TRUE(Activity().isEmpty());
    EXPECT_FALSE(ReplyHandled);
    EXPECT_EQ(NextHostIndex, 0);
    EXPECT_EQ(MissedTicks, 0);
}

TEST_F(LoopbackTest, OneAnsweringLineIsSentReportedAndEndsTheRunOnTheFirstTick) {
    TickByHand();
    form->Memo2->setPlainText("127.0.0.1\r\n");
    form->SCHHostPingClick(form->SCHHostPing);

    ExpectBusy(true);
    EXPECT_TRUE(ReplyHandled);
    EXPECT_TRUE(Activity().isEmpty()) << "nothing goes out at the click itself";

    Tick();

    ExpectLines(Activity(),
                {"APP:  Sending 56 bytes to (127.0.0.1)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:127.0.0.1)", kLocalhostReply});
    EXPECT_EQ(Results(),
              (std::vector<QStringList>{{"127.0.0.1", "127.0.0.1", "localhost", "Success"}}));
    ExpectBusy(false);
    EXPECT_FALSE(ReplyHandled);
    EXPECT_EQ(NextHostIndex, 1);
    EXPECT_EQ(form->Ping1->Address(), "127.0.0.1");
}

TEST_F(LoopbackTest, RealTicksRunTheWholeListThenStop) {
    form->Memo2->setPlainText("127.0.0.1\nlocalhost");
    QElapsedTimer elapsed;
    elapsed.start();
    Click(form->SCHHostPing);
    while (form->Timer2->isActive() && elapsed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ExpectBusy(false);
    ExpectLines(Activity(),
                {"APP:  Sending 56 bytes to (127.0.0.1)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:127.0.0.1)", kLocalhostReply,
                 "APP:  Sending 56 bytes to (localhost)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:localhost)", kLocalhostReply});
    EXPECT_EQ(Results(),
              (std::vector<QStringList>{{"127.0.0.1", "127.0.0.1", "localhost", "Success"},
                                        {"127.0.0.1", "localhost", "localhost", "Success"}}));
}

TEST_F(Form1Test, FocusGoesToTheHostListAfterPingHosts) {
    TickByHand();
    form->show();
    QApplication::setActiveWindow(form.get());
    form->Memo2->setPlainText(QStringLiteral("127.0.0.1"));
    form->SCHHostPing->setFocus();
    ASSERT_TRUE(form->SCHHostPing->hasFocus());
    Click(form->SCHHostPing);
    EXPECT_FALSE(form->SCHHostPing->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), form->Memo2);
}

TEST_F(LoopbackTest, EveryLineOfARunIsResolvedAfresh) {
    TickByHand();
    CountedResolvers resolvers;
    form->Memo2->setPlainText("localhost\nlocalhost");
    form->Ping1->SetAddress("localhost"); // the last target of an earlier exchange
    form->SCHHostPingClick(form->SCHHostPing);

    EXPECT_EQ(TickToTheEnd(), (QStringList{"localhost", "localhost"}));
    EXPECT_EQ(resolvers.forward, 2);
}

TEST_F(LoopbackTest, SingleHostTwiceWithTheSameTextResolvesOnce) {
    CountedResolvers resolvers;
    ModalAnswers answers([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    PingSingleHost();
    PingSingleHost();

    EXPECT_EQ(resolvers.forward, 1);
    EXPECT_EQ(Results().size(), 2u);
}

struct Change {
    const char* name;
    const char* hostList;
    std::function<void(QPlainTextEdit* hosts)> change; // after the first tick
    QStringList sent;
};

class ChangeDuringARunTest : public LoopbackTest, public testing::WithParamInterface<Change> {};

TEST_P(ChangeDuringARunTest, DecidesWhatTheRunSendsNext) {
    TickByHand();
    form->Memo2->setPlainText(QString::fromLatin1(GetParam().hostList));
    form->SCHHostPingClick(form->SCHHostPing);

    const QStringList sent = TickToTheEnd([&](int tick) {
        if (tick == 1)
            GetParam().change(form->Memo2);
    });

    EXPECT_EQ(sent, GetParam().sent);
    ExpectBusy(false);
}

INSTANTIATE_TEST_SUITE_P(
    Sequencer, ChangeDuringARunTest,
    testing::Values(Change{"LineAddedIsPinged",
                           "127.0.0.1\nlocalhost",
                           [](QPlainTextEdit* hosts) { hosts->appendPlainText("127.0.0.1"); },
                           {"127.0.0.1", "localhost", "127.0.0.1"}},
                    Change{"ClearedListEndsTheRun",
                           "127.0.0.1\nlocalhost\n127.0.0.1",
                           [](QPlainTextEdit* hosts) { hosts->clear(); },
                           {"127.0.0.1"}},
                    Change{"LineInsertedAboveShiftsTheNextOne",
                           "127.0.0.1\nlocalhost",
                           [](QPlainTextEdit* hosts) {
                               hosts->setPlainText("localhost\n127.0.0.1\nlocalhost");
                           },
                           {"127.0.0.1", "127.0.0.1", "localhost"}}),
    support::CaseName());

} // namespace
} // namespace windowtest
