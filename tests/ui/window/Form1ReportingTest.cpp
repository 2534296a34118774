// How the window reports each exchange and lookup against loopback: the
// Activity lines, the result rows and the reverse lookups.

#include "tests/ui/window/LoopbackFixture.h"

#include "engine/WinSock.h"

namespace windowtest {
namespace {

TEST_F(LoopbackTest, ReplyIsLoggedBeforeItsRowAndReplyHandledIsSetLast) {
    QStringList happened;
    QObject::connect(form->Memo1->document(), &QTextDocument::contentsChanged,
                     [&] { happened << "line"; });
    QObject::connect(form->ListView1->model(), &QAbstractItemModel::rowsInserted,
                     [&] { happened << (ReplyHandled ? "row, reply handled" : "row"); });
    ModalAnswers answers([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    PingSingleHost();

    EXPECT_EQ(happened, (QStringList{"line", "line", "line", "row"}));
    EXPECT_TRUE(ReplyHandled);
}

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

TEST_F(LoopbackTest, LookupCompletionsAreLogged) {
    form->Ping1->StartNameLookup("127.0.0.1"); // a dotted text completes at once
    form->Ping1DnsLookupDone(form->Ping1, 10004);
    ExpectLines(Activity(), {"Error: 0", "Error: 10004"});
}

TEST_F(LoopbackTest, LookupHostNameAsksTheResolverEveryTime) {
    const int startups = platform::WinsockStartupCount();
    CountedResolvers resolvers;
    EXPECT_EQ(LookupHostName("127.0.0.1"), "localhost");
    EXPECT_EQ(LookupHostName("127.0.0.1"), "localhost");
    EXPECT_EQ(resolvers.reverse, 2);
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

} // namespace
} // namespace windowtest
