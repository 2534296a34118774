// The window's logic against loopback: runs over the host list, the
// reporting of each exchange, the operator's commands and the error boxes.
// Only 127.0.0.1 and localhost answer here, both known to /etc/hosts.

#include "tests/ui/window/Form1Fixture.h"
#include "tests/ui/window/HeldResolver.h"
#include "tests/support/UrlRecorder.h"

#include "engine/IcmpModule.h"
#include "engine/Platform.h"
#include "engine/WinSock.h"
#include "ui/Application.h"
#include "ui/ProductFacts.h"
#include "ui/Startup.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QToolTip>

#include <cerrno>
#include <utility>

namespace windowtest {
namespace {

// Drives the window through real exchanges with loopback and checks what it logs, lists and shows.
// A test starts a run or a single ping, then steps the timer by hand or lets events flow, and
// reads back the Activity lines, the result rows and the shared globals NextHostIndex, MissedTicks
// and ReplyHandled. Where a modal box will open, its answers are set up before the command, since
// the box blocks until answered. The last tests start the whole program and check its start-up
// error texts.
const QString kLocalhostReply = QStringLiteral("Received 56 bytes from 127.0.0.1 in # msecs");

// Counts the calls of the real resolvers.
class CountedResolvers {
public:
    // Counting() hands out functions that write to the counters, so the counters have to be
    // initialised first. They are, because members are initialised in the order of their
    // declaration and guard_ comes last.
    CountedResolvers()
        : guard_(Counting()) {}

    int forward = 0;
    int reverse = 0;

private:
    // Wraps the two lookups of the real operations in functions that count and then pass the call
    // on, so names still resolve as usual.
    platform::Operations Counting() {
        platform::Operations operations = platform::RealOperations();
        // The originals are copied out before the members are replaced; the wrappers call these
        // copies.
        auto byName = operations.gethostbyname;
        auto byAddress = operations.gethostbyaddr;
        // Captures this object's address, so the object must stay where it is while the wrapper is
        // in use.
        operations.gethostbyname = [this, byName](const char* name) {
            ++forward;
            return byName(name);
        };
        operations.gethostbyaddr = [this, byAddress](uint32_t address) {
            ++reverse;
            return byAddress(address);
        };
        return operations;
    }

    // Declared last, hence destroyed first, while the counters that the wrappers use still exist.
    platform::ScopedOperations guard_;
};

class LoopbackTest : public Form1Test {
protected:
    // Checks the whole busy look in one go: caption, cursors, button and timer. After a run the
    // caption is plain "Tarnwick", without the address it carried at start.
    void ExpectBusy(bool busy) {
        EXPECT_EQ(form->windowTitle(), busy ? "Tarnwick - Busy" : "Tarnwick");
        for (QWidget* control :
             {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->Memo1),
              static_cast<QWidget*>(form->ListView1), static_cast<QWidget*>(form->Panel1),
              static_cast<QWidget*>(form->Memo2)}) {
            // Only the window keeps an arrow of its own once it has had a cursor.
            if (control != form.get()) {
                // When the run is over the controls must have dropped their own cursor, not merely
                // been given an arrow; the arrow checked below is then the one inherited from the
                // window.
                EXPECT_EQ(control->testAttribute(Qt::WA_SetCursor), busy)
                    << control->objectName().toStdString();
            }
            EXPECT_EQ(control->cursor().shape(), busy ? Qt::BusyCursor : Qt::ArrowCursor)
                << control->objectName().toStdString();
        }
        // The text area has an I-beam of its own and does not follow the cursor of the pane around
        // it, so it needs its own check.
        EXPECT_EQ(form->Memo1->viewport()->cursor().shape(),
                  busy ? Qt::BusyCursor : Qt::IBeamCursor);
        EXPECT_EQ(form->SCHHostPing->isEnabled(), !busy);
        EXPECT_EQ(form->Timer2->isActive(), busy);
    }

    // Ticks until the run ends; the targets that its ticks sent.
    QStringList TickToTheEnd(const std::function<void(int tick)>& afterTick = {}) {
        // Ends when the run stops the timer. The limit of 20 ticks keeps a run that never finishes
        // from hanging the test.
        for (int tick = 1; form->Timer2->isActive() && tick <= 20; ++tick) {
            Tick();
            if (afterTick)
                afterTick(tick);
        }
        QStringList sent;
        // The fixed text before the target is 27 characters long, and a closing bracket follows
        // it. For "localhost" the line has 37 characters, so mid(27, 9) gives back just the name.
        for (const QString& line : Activity())
            if (line.startsWith(QStringLiteral("APP:  Sending 56 bytes to (")))
                sent << line.mid(27, line.size() - 28);
        return sent;
    }
};

TEST_F(LoopbackTest, EmptyHostListStartsNoRun) {
    // Values left over from an earlier run; the click must reset both even though the list is
    // empty and no run starts.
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

// Follows one run step by step: the click only prepares, and the first tick sends, takes in the
// reply and finds the list finished.
TEST_F(LoopbackTest, OneAnsweringLineIsSentReportedAndEndsTheRunOnTheFirstTick) {
    TickByHand();
    // The line end at the close does not count as a second, empty host.
    form->Memo2->setPlainText("127.0.0.1\r\n");
    form->SCHHostPingClick(form->SCHHostPing);

    ExpectBusy(true);
    // Set by the click so that the first tick finds nothing outstanding and sends at once.
    EXPECT_TRUE(ReplyHandled);
    EXPECT_TRUE(Activity().isEmpty()) << "nothing goes out at the click itself";

    Tick();

    // The "#" in the expected lines holds the place of a number that differs from run to run, such
    // as the measured time.
    ExpectLines(Activity(),
                {"APP:  Sending 56 bytes to (127.0.0.1)",
                 "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:127.0.0.1)", kLocalhostReply});
    // The cells in column order: the address that answered, the target as written, the host name
    // found for the address, and the status.
    EXPECT_EQ(Results(),
              (std::vector<QStringList>{{"127.0.0.1", "127.0.0.1", "localhost", "Success"}}));
    ExpectBusy(false);
    EXPECT_FALSE(ReplyHandled);
    // Equal to the number of lines, which is what ended the run.
    EXPECT_EQ(NextHostIndex, 1);
    EXPECT_EQ(form->Ping1->Address(), "127.0.0.1");
}

TEST_F(LoopbackTest, RealTicksRunTheWholeListThenStop) {
    form->Memo2->setPlainText("127.0.0.1\nlocalhost");
    QElapsedTimer elapsed;
    elapsed.start();
    Click(form->SCHHostPing);
    // Real timer events drive this run. The ten seconds are far more than two hosts need at a 500
    // ms interval, and let a stuck run fail in the checks below.
    while (form->Timer2->isActive() && elapsed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ExpectBusy(false);
    // The "APP:" line repeats the text from the host list, while the "ICMP:" line shows the
    // address it resolved to and the text in brackets after it.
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
    // Keyboard focus is given only within the active window, so the window is made active before
    // the button takes it.
    QApplication::setActiveWindow(form.get());
    form->Memo2->setPlainText(QStringLiteral("127.0.0.1"));
    form->SCHHostPing->setFocus();
    ASSERT_TRUE(form->SCHHostPing->hasFocus());
    Click(form->SCHHostPing);
    EXPECT_FALSE(form->SCHHostPing->isEnabled());
    // Disabling a focused button makes Qt pass the focus along the tab order, where Memo1 comes
    // next. Finding Memo2 focused therefore shows that the window chooses the host list itself.
    EXPECT_EQ(QApplication::focusWidget(), form->Memo2);
}

TEST_F(LoopbackTest, EveryLineOfARunIsResolvedAfresh) {
    TickByHand();
    CountedResolvers resolvers;
    form->Memo2->setPlainText("localhost\nlocalhost");
    form->Ping1->SetAddress("localhost"); // the last target of an earlier exchange
    form->SCHHostPingClick(form->SCHHostPing);

    EXPECT_EQ(TickToTheEnd(), (QStringList{"localhost", "localhost"}));
    // Two lookups for two equal lines: neither the address set above nor the first line's result
    // is reused within a run.
    EXPECT_EQ(resolvers.forward, 2);
}

// The counterpart to a run: the input box is confirmed twice with its preset "localhost", and the
// second ping keeps the address already resolved for that text. Both pings still give a row each.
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

    // The change is made between the first and the second tick, when one target has been sent and
    // the index of the next line is 1.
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
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

struct InputBoxCase {
    const char* name;
    const char* typed;
    bool confirmed;
    const char* target;
};

class InputBoxTest : public LoopbackTest, public testing::WithParamInterface<InputBoxCase> {};

// Also checks what the box shows before it is answered. In the cancelled case a different text has
// been typed, so the ping of "localhost" proves that the typed text was dropped.
TEST_P(InputBoxTest, PingsTheConfirmedTextOrElseLocalhost) {
    QStringList asked;
    ModalAnswers answers([&](QWidget* modal) {
        auto* box = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(box, nullptr);
        // Read before the next line overwrites the text, so that the preset value is what gets
        // recorded.
        asked << box->windowTitle() << box->labelText() << box->textValue();
        box->setTextValue(QString::fromLatin1(GetParam().typed));
        GetParam().confirmed ? box->accept() : box->reject();
    });
    PingSingleHost();

    EXPECT_EQ(asked, (QStringList{"Input Hostname", "Please type host to ping", "localhost"}));
    const QString target = QString::fromLatin1(GetParam().target);
    // A single ping is announced by its own line; the "APP:" line belongs to runs over the list.
    ExpectLines(Activity(), {"Attempting to ping host: " + target,
                             "ICMP: Sending 56 bytes to (127.0.0.1) (Hostname:" + target + ")",
                             kLocalhostReply});
    EXPECT_EQ(Results(), (std::vector<QStringList>{{"127.0.0.1", target, "localhost", "Success"}}));
    EXPECT_TRUE(ReplyHandled);
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetCursor)) << "the command shows no busy look";
    EXPECT_TRUE(form->windowTitle().startsWith("Tarnwick - https"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InputBoxTest,
    testing::Values(InputBoxCase{"Confirmed", "127.0.0.1", true, "127.0.0.1"},
                    InputBoxCase{"ConfirmedAsPreset", "localhost", true, "localhost"},
                    InputBoxCase{"Cancelled", "127.0.0.1", false, "localhost"}),
    [](const testing::TestParamInfo<InputBoxCase>& info) { return std::string(info.param.name); });

// Records the order of events through the signals of the log's document and the table's model. The
// three lines are the announcement, the request and the reply; the row follows them.
TEST_F(LoopbackTest, ReplyIsLoggedBeforeItsRowAndReplyHandledIsSetLast) {
    QStringList happened;
    QObject::connect(form->Memo1->document(), &QTextDocument::contentsChanged,
                     [&] { happened << "line"; });
    // Looks at the flag at the moment the row goes in. It must still be clear, because a set flag
    // tells the sequencer that the exchange is completely dealt with.
    QObject::connect(form->ListView1->model(), &QAbstractItemModel::rowsInserted,
                     [&] { happened << (ReplyHandled ? "row, reply handled" : "row"); });
    ModalAnswers answers([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    PingSingleHost();

    EXPECT_EQ(happened, (QStringList{"line", "line", "line", "row"}));
    EXPECT_TRUE(ReplyHandled);
}

// A target that cannot be reached as an address gives a status line in the log but no result row.
// The exchange still counts as handled.
TEST_F(LoopbackTest, ZeroAddressIsReportedWithoutARow) {
    ModalAnswers answers([](QWidget* modal) {
        auto* box = static_cast<QInputDialog*>(modal);
        box->setTextValue("0.0.0.0");
        box->accept();
    });
    PingSingleHost();

    ExpectLines(Activity(), {"Attempting to ping host: 0.0.0.0",
                             "ICMP: Sending 56 bytes to (0.0.0.0) (Hostname:0.0.0.0)",
                             "Cannot ping host      (0.0.0.0) : Bad Destination. Status = #"});
    EXPECT_TRUE(Results().empty());
    EXPECT_TRUE(ReplyHandled);
}

struct Clear {
    const char* name;
    // A pointer to member, because the table is built before any window exists; the test applies
    // it to its own window.
    QPushButton* TForm1::*button;
    int emptied; // 0 the host list, 1 the Activity log, 2 the result table
};

class ClearTest : public LoopbackTest, public testing::WithParamInterface<Clear> {};

TEST_P(ClearTest, EmptiesOnlyItsOwnPane) {
    form->show();
    form->Memo2->setPlainText("127.0.0.1\nlocalhost");
    form->Memo1->setPlainText("one\ntwo");
    form->ListView1->addTopLevelItem(new QTreeWidgetItem({"a", "b", "c", "d"}));
    // Stands for a run in progress: clearing a pane must leave the position and the missed ticks
    // alone.
    NextHostIndex = 1;
    MissedTicks = 2;

    // The raw pointer is needed because std::unique_ptr has no ->* operator.
    Click(form.get()->*GetParam().button);

    // Each pane's emptiness is compared with whether it is the chosen one, so these three lines
    // check both that the right pane is cleared and that the other two are kept.
    EXPECT_EQ(form->Memo2->toPlainText().isEmpty(), GetParam().emptied == 0);
    EXPECT_EQ(form->Memo1->toPlainText().isEmpty(), GetParam().emptied == 1);
    EXPECT_EQ(form->ListView1->topLevelItemCount() == 0, GetParam().emptied == 2);
    EXPECT_EQ(NextHostIndex, 1);
    EXPECT_EQ(MissedTicks, 2);
}

INSTANTIATE_TEST_SUITE_P(Commands, ClearTest,
                         testing::Values(Clear{"TargetDevices", &TForm1::Button4, 0},
                                         Clear{"Activity", &TForm1::Button2, 1},
                                         Clear{"Output", &TForm1::Button1, 2}),
                         [](const testing::TestParamInfo<Clear>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LoopbackTest, LookupCompletionsAreLogged) {
    form->Ping1->StartNameLookup("127.0.0.1"); // a dotted text completes at once
    // Calls the handler directly with an error code, so no failing lookup has to be arranged.
    form->Ping1DnsLookupDone(form->Ping1, 10004);
    // A completion without error is logged as well, with code 0.
    ExpectLines(Activity(), {"Error: 0", "Error: 10004"});
}

TEST_F(LoopbackTest, LookupHostNameAsksTheResolverEveryTime) {
    // Taken before the lookups, so that the last check can tell whether they started the socket
    // layer once more.
    const int startups = platform::WinsockStartupCount();
    CountedResolvers resolvers;
    EXPECT_EQ(LookupHostName("127.0.0.1"), "localhost");
    EXPECT_EQ(LookupHostName("127.0.0.1"), "localhost");
    // Two equal questions reach the resolver twice, so no answer is kept between calls.
    EXPECT_EQ(resolvers.reverse, 2);
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Accepts the input box and records, then closes, each error box.
std::function<void(QWidget*)> SeeErrorBoxes(std::vector<BoxSeen>& seen) {
    // Holds a reference to the caller's vector, which must outlive the handler. The tests declare
    // the vector before the answers, so it is destroyed after them.
    return [&seen](QWidget* modal) {
        // Has to come first: a QMessageBox is a QDialog too and would otherwise be accepted below
        // without being recorded.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back({box->windowTitle(), box->text(), box->icon()});
            box->button(QMessageBox::Ok)->click();
            return;
        }
        static_cast<QDialog*>(modal)->accept();
    };
}

TEST_F(LoopbackTest, ExceptionFromATickReachesTheErrorBoxAndTheRunGoesOn) {
    std::vector<BoxSeen> seen;
    ModalAnswers answers(SeeErrorBoxes(seen));
    bool thrown = false;
    // Keeps the window's own handler, so that later requests are reported as usual.
    auto report = form->Ping1->OnEchoRequest;
    form->Ping1->OnEchoRequest = [&](QObject* Sender, TObject* Icmp) {
        // std::exchange returns the old value, so the first call sees false and throws, and later
        // calls see true and go on to the report.
        if (!std::exchange(thrown, true))
            throw Exception("Out of echo requests");
        report(Sender, Icmp);
    };
    form->show();
    form->Memo2->setPlainText("127.0.0.1\nlocalhost");
    Click(form->SCHHostPing);
    QElapsedTimer elapsed;
    elapsed.start();
    while (form->Timer2->isActive() && elapsed.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Tarnwick");
    // The message ends in a letter, so the box adds a full stop; the message in the next test ends
    // in a bracket and stays as it is.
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
    // Replaces the window's reply handler, so the reply is neither logged nor listed and the
    // exchange stays unhandled.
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

// The error box is for exceptions raised while an event is being handled. This call comes straight
// from the test, so the exception must pass through to it.
TEST(RunHandlerTest, OutsideAnyEventTheCallerGetsTheException) {
    EXPECT_THROW(TApplication::RunHandler([] { throw Exception("nobody to show it"); }), Exception);
}

struct BannerClick {
    const char* name;
    // A function rather than a widget, since the window is made anew for each case.
    QWidget* (*where)(TForm1& form);
    QPoint press; // (-1, -1) is the far corner
    QPoint release;
    bool opens;
};

class BannerTest : public LoopbackTest, public testing::WithParamInterface<BannerClick> {};

// Presses and releases at the given points and compares the addresses the recorder was asked to
// open. The cases cover the picture and the outer corners of the strip, which lie in its one-pixel
// border beside the picture. In the last case the release at y 40 is below the 28-pixel picture,
// so it is no click.
TEST_P(BannerTest, ClickOpensTheMakersAddress) {
    form->show();
    QApplication::processEvents();
    UrlRecorder browser;
    QWidget* where = GetParam().where(*form);
    // The far corner is worked out here because the widget has its final size only after it is
    // shown and laid out.
    auto place = [&](QPoint point) {
        return point == QPoint(-1, -1) ? QPoint(where->width() - 1, where->height() - 1) : point;
    };

    Click(where, place(GetParam().press), place(GetParam().release));

    EXPECT_EQ(browser.opened,
              GetParam().opens ? QStringList{QString::fromLatin1(kMakerUrl)} : QStringList());
}

QWidget* Picture(TForm1& form) {
    return form.Image1;
}

QWidget* Strip(TForm1& form) {
    return form.Panel5;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BannerTest,
    testing::Values(BannerClick{"Picture", Picture, {5, 5}, {5, 5}, true},
                    BannerClick{"StripEdge", Strip, {0, 0}, {0, 0}, true},
                    BannerClick{"StripFarCorner", Strip, {-1, -1}, {-1, -1}, true},
                    BannerClick{"ReleasedOutside", Picture, {5, 5}, {5, 40}, false}),
    [](const testing::TestParamInfo<BannerClick>& info) { return std::string(info.param.name); });

// Replays what Qt delivers for a double click: press, release, double click, release. The second
// release must not count as another click, or the address would open twice.
TEST_F(LoopbackTest, DoubleClickOnTheBannerOpensTheAddressOnce) {
    form->show();
    QApplication::processEvents();
    UrlRecorder browser;
    const QPoint at(5, 5);
    const QPoint global = form->Image1->mapToGlobal(at);
    Click(form->Image1, at, at);
    QMouseEvent second(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QCoreApplication::sendEvent(form->Image1, &second);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(form->Image1, &up);
    EXPECT_EQ(browser.opened, QStringList{QString::fromLatin1(kMakerUrl)});

    Click(form->Image1, at, at); // the next click is a click again
    EXPECT_EQ(browser.opened.size(), 2);
}

TEST_F(LoopbackTest, HoveringOverTheBannerShowsTheMakersAddress) {
    form->show();
    QApplication::processEvents();
    const QPoint at(5, 5);
    // Sent directly, which spares the test the delay before a tool tip appears.
    QHelpEvent hover(QEvent::ToolTip, at, form->Image1->mapToGlobal(at));
    QCoreApplication::sendEvent(form->Image1, &hover);
    EXPECT_EQ(QToolTip::text(), QString::fromLatin1(kMakerUrl));
    // The tool tip belongs to the whole application, so it is hidden before the next test.
    QToolTip::hideText();
}

TEST_F(LoopbackTest, ExitClosesTheWindow) {
    form->show();
    form->Esit1->trigger();
    EXPECT_FALSE(form->isVisible());
}

// Closes the window while the first host's lookup is held up, and checks that the program returns
// without waiting for it.
TEST(ClosingTest, ClosingDuringAStallEndsAtOnceAndSendsNothingMore) {
    HeldResolver resolver;
    TForm1* shown = nullptr;
    // Queued before the program starts and run by its event loop. The window is created inside
    // StartTarnwick, so it has to be searched for among the top-level widgets.
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TForm1*>(window); form != nullptr && form->isVisible())
                shown = form;
        ASSERT_NE(shown, nullptr);
        // The name to be held up comes first, so the run stalls there with two answering hosts
        // still waiting.
        shown->Memo2->setPlainText(QStringLiteral("slow.test\n127.0.0.1\nlocalhost"));
        shown->SCHHostPing->click();
    });
    QTimer poll;
    // Closes only once the lookup has really begun; an earlier exit would not test the stall. That
    // this timer fires at all shows that events are handled during the stall.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (resolver.Entered())
            shown->Esit1->trigger();
    });
    poll.start(10);

    EXPECT_EQ(StartTarnwick(*static_cast<TApplication*>(QCoreApplication::instance())), 0);

    // Checked before Release(), so it proves that the program ended with the lookup still pending.
    EXPECT_FALSE(resolver.Released()) << "the program waited for the stalled resolver";
    resolver.Release();
    // The thread left behind is waited for while the resolver it uses still exists, and before the
    // count below is read.
    TWorkThread::WaitForLeftovers();
    // Neither the stalled host, once its lookup came back, nor the two after it was sent a
    // request.
    EXPECT_EQ(requestsSent, 0);
}

TEST(StartupTest, ShowsTheMainWindowAndRunsUntilItCloses) {
    QString caption;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(window);
            if (form == nullptr || !form->isVisible())
                continue;
            // Copied before the exit, because the window is gone by the time StartTarnwick
            // returns.
            caption = form->windowTitle();
            form->Esit1->trigger();
        }
    });
    EXPECT_EQ(StartTarnwick(*static_cast<TApplication*>(QCoreApplication::instance())), 0);
    EXPECT_EQ(caption.toStdString(), std::string("Tarnwick - ") + kMakerUrl);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Tarnwick");
}

struct StartupError {
    const char* name;
    // Throws the error under test, so that the text is made from a really caught exception.
    std::function<void()> raise;
    platform::IcmpOpenFailure failure;
    std::string text;
};

class StartupErrorTextTest : public testing::TestWithParam<StartupError> {};

// The error is caught as std::exception, so the class name in the text has to come from its
// dynamic type. The same message in a plain Exception, or another message in a TICMPException,
// gets no hint even though the sockets were refused, so class and message both matter.
TEST_P(StartupErrorTextTest, NamesTheClassAndCarriesTheMessage) {
    try {
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& error) {
        EXPECT_EQ(StartupErrorText(error, GetParam().failure).toStdString(), GetParam().text);
    }
}

// The error of the datagram socket comes first, then that of the raw one, then whether the raw one
// was given up. Failure(EACCES, 0, true) still leads to the privilege hint although the raw error
// is 0, whereas Failure(EMFILE, 0, false) names the system's error.
platform::IcmpOpenFailure Failure(int datagramError, int rawError, bool givenUp) {
    return {datagramError, rawError, givenUp};
}

void NoPingHandle() {
    throw TICMPException("Unable to get ping handle");
}

// Ends with the full stop that error boxes add as well, and a line break, since the hint goes on a
// line of its own.
constexpr const char* kNoPingHandle = "Exception TICMPException: Unable to get ping handle.\n";
constexpr const char* kPrivilegeHint =
    "Let Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW.";

// The hint follows the sockets' errors: only refusals call for privilege.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupErrorTextTest,
    testing::Values(StartupError{"Refused", NoPingHandle, Failure(EACCES, EPERM, false),
                                 std::string(kNoPingHandle) + kPrivilegeHint},
                    StartupError{"NotBuiltAndRefused", NoPingHandle,
                                 Failure(EPROTONOSUPPORT, EPERM, false),
                                 std::string(kNoPingHandle) + kPrivilegeHint},
                    StartupError{"RawGivenUp", NoPingHandle, Failure(EACCES, 0, true),
                                 std::string(kNoPingHandle) + kPrivilegeHint},
                    StartupError{"OutOfDescriptors", NoPingHandle, Failure(EMFILE, 0, false),
                                 "Exception TICMPException: Unable to get ping handle.\n"
                                 "No ICMP socket could be opened: Too many open files."},
                    StartupError{"NoModule",
                                 [] { throw TICMPException("Unable to register icmp.dll"); },
                                 Failure(EACCES, EPERM, false),
                                 "Exception TICMPException: Unable to register icmp.dll."},
                    StartupError{"OtherError", [] { throw Exception("Unable to get ping handle"); },
                                 Failure(EACCES, EPERM, false),
                                 "Exception Exception: Unable to get ping handle."}),
    [](const testing::TestParamInfo<StartupError>& info) { return std::string(info.param.name); });

} // namespace
} // namespace windowtest
