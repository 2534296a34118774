// The program's start-up and end: the main window shown until it closes,
// closing during a stall, and the start-up error box's text.

#include "tests/ui/window/HeldResolver.h"
#include "tests/ui/window/LoopbackFixture.h"

#include "engine/IcmpModule.h"
#include "tests/support/CaseNames.h"
#include "ui/Application.h"
#include "ui/ProductFacts.h"
#include "ui/Startup.h"

#include <cerrno>

namespace windowtest {
namespace {

using support::PrintTo;

TEST(ClosingTest, ClosingDuringAStallEndsAtOnceAndSendsNothingMore) {
    HeldResolver resolver;
    TForm1* shown = nullptr;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TForm1*>(window); form != nullptr && form->isVisible())
                shown = form;
        ASSERT_NE(shown, nullptr);
        shown->Memo2->setPlainText(QStringLiteral("slow.test\n127.0.0.1\nlocalhost"));
        shown->SCHHostPing->click();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (resolver.Entered())
            shown->Esit1->trigger();
    });
    poll.start(10);

    EXPECT_EQ(StartTarnwick(*static_cast<TApplication*>(QCoreApplication::instance())), 0);

    EXPECT_FALSE(resolver.Released()) << "the program waited for the stalled resolver";
    resolver.Release();
    TWorkThread::WaitForLeftovers();
    EXPECT_EQ(requestsSent, 0);
}

TEST(StartupTest, ShowsTheMainWindowAndRunsUntilItCloses) {
    QString caption;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(window);
            if (form == nullptr || !form->isVisible())
                continue;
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
    std::function<void()> raise;
    platform::IcmpOpenFailure failure;
    std::string text;
};

class StartupErrorTextTest : public testing::TestWithParam<StartupError> {};

TEST_P(StartupErrorTextTest, NamesTheClassAndCarriesTheMessage) {
    try {
        GetParam().raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& error) {
        EXPECT_EQ(StartupErrorText(error, GetParam().failure).toStdString(), GetParam().text);
    }
}

platform::IcmpOpenFailure Failure(int datagramError, int rawError, bool givenUp) {
    return {datagramError, rawError, givenUp};
}

void NoPingHandle() {
    throw TICMPException("Unable to get ping handle");
}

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
    support::CaseName());

} // namespace
} // namespace windowtest
