// Exceptions from ticks and clicks reach the error box, and the run goes on.

#include "tests/ui/window/LoopbackFixture.h"

#include "ui/Application.h"

#include <utility>

namespace windowtest {
namespace {

// Copied out of the box while it is still open, so the checks need no pointer to a closed dialog.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Accepts the input box and records, then closes, each error box.
std::function<void(QWidget*)> SeeErrorBoxes(std::vector<BoxSeen>& seen) {
    // Holds a reference to `seen`, so that vector must outlive the ModalAnswers using it;
    // declaring it first ensures this.
    return [&seen](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back({box->windowTitle(), box->text(), box->icon()});
            box->button(QMessageBox::Ok)->click();
            return;
        }
        // Whatever is no message box is confirmed as it stands, such as the input box behind
        // Button5 with its preset text.
        static_cast<QDialog*>(modal)->accept();
    };
}

TEST_F(LoopbackTest, ExceptionFromATickReachesTheErrorBoxAndTheRunGoesOn) {
    std::vector<BoxSeen> seen;
    ModalAnswers answers(SeeErrorBoxes(seen));
    bool thrown = false;
    auto report = form->Ping1->OnEchoRequest;
    form->Ping1->OnEchoRequest = [&](QObject* Sender, TObject* Icmp) {
        if (!std::exchange(thrown, true))
            throw Exception("Out of echo requests");
        report(Sender, Icmp);
    };
    form->show();
    form->Memo2->setPlainText("127.0.0.1\nlocalhost");
    Click(form->SCHHostPing);
    QElapsedTimer elapsed;
    elapsed.start();
    // The run spans several ticks, so the loop lasts until Timer2 is stopped; the 15 seconds keep
    // a stuck run from hanging the test.
    while (form->Timer2->isActive() && elapsed.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Tarnwick");
    // The box shows a full stop that the thrown text lacks; the text ending in ")" in the next
    // test stays unchanged.
    EXPECT_EQ(seen[0].text, "Out of echo requests.");
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    // The failed exchange went unreported and was given up after three ticks.
    ExpectLines(Activity(),
                {"APP:  Sending 56 bytes to (127.0.0.1)", "Pinging: 127.0.0.1 failed.",
                 "Pinging: 127.0.0.1 failed.", "Pinging: 127.0.0.1 failed.",
                 "APP:  Sending 56 bytes to (localhost)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:localhost)", kLocalhostReply});
    EXPECT_EQ(Results(),
              (std::vector<QStringList>{{"- - -", "127.0.0.1", "- - -", "Failed to respond"},
                                        {"127.0.0.1", "localhost", "localhost", "Success"}}));
    ExpectBusy(false);
}

TEST_F(LoopbackTest, ExceptionFromAClickReachesTheErrorBox) {
    std::vector<BoxSeen> seen;
    ModalAnswers answers(SeeErrorBoxes(seen));
    // Replaces the form's handler altogether, so no reply line is written and ReplyHandled stays
    // false.
    form->Ping1->OnEchoReply = [](QObject*, TObject*, int32_t) {
        throw TICMPException("Reply lost (twice)");
    };
    form->show();
    Click(form->Button5);
    Settle();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Tarnwick");
    EXPECT_EQ(seen[0].text, "Reply lost (twice)");
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(ReplyHandled);
    ExpectLines(Activity(), {"Attempting to ping host: localhost",
                             "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:localhost)"});
}

// RunHandler is called straight from the test, with no event being delivered, so the exception
// must pass through it.
TEST(RunHandlerTest, OutsideAnyEventTheCallerGetsTheException) {
    EXPECT_THROW(TApplication::RunHandler([] { throw Exception("nobody to show it"); }), Exception);
}

} // namespace
} // namespace windowtest
