// The operator's commands against loopback: the input box, the two clear
// buttons and Exit.

#include "tests/support/CaseNames.h"
#include "tests/ui/window/LoopbackFixture.h"

namespace windowtest {
namespace {

using support::PrintTo;

// `typed` is entered in each case, `confirmed` picks accept or reject, and `target` is the host
// that must then be pinged.
struct InputBoxCase {
    const char* name;
    const char* typed;
    bool confirmed;
    const char* target;
};

class InputBoxTest : public LoopbackTest, public testing::WithParamInterface<InputBoxCase> {};

TEST_P(InputBoxTest, PingsTheConfirmedTextOrElseLocalhost) {
    QStringList asked;
    ModalAnswers answers([&](QWidget* modal) {
        auto* box = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(box, nullptr);
        asked << box->windowTitle() << box->labelText() << box->textValue();
        box->setTextValue(QString::fromLatin1(GetParam().typed));
        GetParam().confirmed ? box->accept() : box->reject();
    });
    PingSingleHost();

    // Equality also proves that the box came up once, since a second showing would append three
    // more strings.
    EXPECT_EQ(asked, (QStringList{"Input Hostname", "Please type host to ping", "localhost"}));
    const QString target = QString::fromLatin1(GetParam().target);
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
    support::CaseName());

// A pointer to member names the button, so the table needs no window; `emptied` is compared with
// each pane's number in turn.
struct Clear {
    const char* name;
    QPushButton* TForm1::*button;
    int emptied; // 0 the host list, 1 the Activity log, 2 the result table
};

class ClearTest : public LoopbackTest, public testing::WithParamInterface<Clear> {};

TEST_P(ClearTest, EmptiesOnlyItsOwnPane) {
    form->show();
    form->Memo2->setPlainText("127.0.0.1\nlocalhost");
    form->Memo1->setPlainText("one\ntwo");
    form->ListView1->addTopLevelItem(new QTreeWidgetItem({"a", "b", "c", "d"}));
    // These differ from the zeros of SetUp, so a clear button that reset the run's progress would
    // be noticed.
    NextHostIndex = 1;
    MissedTicks = 2;

    // ->* needs the raw pointer, as unique_ptr does not overload it; GetParam().button binds
    // first.
    Click(form.get()->*GetParam().button);

    // Each pane was filled above, so for Button2 (1) the three checks compare false with false,
    // true with true, and false with false.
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
                         support::CaseName());

TEST_F(LoopbackTest, ExitClosesTheWindow) {
    form->show();
    // The event loop is not run afterwards, so the window has to be hidden by the time trigger()
    // returns.
    form->Esit1->trigger();
    EXPECT_FALSE(form->isVisible());
}

} // namespace
} // namespace windowtest
