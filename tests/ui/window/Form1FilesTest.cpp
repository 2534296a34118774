// The file commands and the two dialogs as the window's menu entries and
// buttons reach them.

#include "tests/support/CaseNames.h"
#include "tests/ui/window/Form1Fixture.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace windowtest {
namespace {

using support::PrintTo;

// `trigger` is a plain function pointer, which the captureless lambdas of the table convert to;
// each one works on the form passed by the running test.
struct Binding {
    const char* name;
    void (*trigger)(TForm1& form);
    const char* dialog; // object name of the modal window that comes up
};

const Binding kBindings[] = {
    {"LoadHostsEntry", [](TForm1& form) { form.LoadHosts1->trigger(); }, "OpenDialog1"},
    {"LoadButton", [](TForm1& form) { form.dataloadbtn->click(); }, "OpenDialog1"},
    {"SaveHostsEntry", [](TForm1& form) { form.SaveAs1->trigger(); }, "SaveDialog1"},
    {"SaveButton", [](TForm1& form) { form.datasavebtn->click(); }, "SaveDialog1"},
    {"ExportButton", [](TForm1& form) { form.exportbtn->click(); }, "SaveDialog1"},
    {"HelpEntry", [](TForm1& form) { form.Help2->trigger(); }, "OKRightDlg2"},
    {"AboutEntry", [](TForm1& form) { form.About1->trigger(); }, "AboutBox"},
};

// Runs act from the event loop, as a click or a menu entry reaches the
// window, so that what it raises goes to the error box.
void Deliver(const std::function<void()>& act) {
    // Set only after act returns, so a caller can check its results as soon as Deliver is back.
    bool done = false;
    // A zero timer fires only once the loop below processes events, not inside this call. The
    // reference captures stay valid because Deliver waits for the lambda.
    QTimer::singleShot(0, [&] {
        act();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Gives each test a shown window and a folder of its own, which QTemporaryDir deletes with the
// fixture.
class Form1FilesTest : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        // A fatal failure in SetUp keeps googletest from running the test body.
        ASSERT_TRUE(folder.isValid());
        form->show();
    }

    QString PathOf(const char* name) const { return folder.filePath(QLatin1String(name)); }

    // Opened without QIODevice::Text, so line ends reach the disk just as given. The file is
    // closed on return, when `file` is destroyed, and is therefore complete before a load starts.
    void Write(const char* name, const QByteArray& bytes) const {
        QFile file(PathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir folder;
};

class Form1BindingTest : public Form1FilesTest, public testing::WithParamInterface<Binding> {};

TEST_P(Form1BindingTest, ShowsItsDialogModallyAndLeavesNoneBehind) {
    QStringList shown;
    // Rejecting means that nothing is loaded or saved, which is why the Activity log must still be
    // empty at the end.
    ModalAnswers answers([&shown](QWidget* modal) {
        shown << modal->objectName();
        static_cast<QDialog*>(modal)->reject();
    });
    Deliver([this] { GetParam().trigger(*form); });

    // The list has one entry per dialog shown, so equality covers both which dialog came up and
    // that it was the only one.
    EXPECT_EQ(shown, QStringList{GetParam().dialog});
    // The window's file dialogs live on; the Help and About dialogs are gone.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->objectName() == "OKRightDlg2" || widget->objectName() == "AboutBox")
            << widget->objectName().toStdString();
    EXPECT_TRUE(Activity().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Commands, Form1BindingTest, testing::ValuesIn(kBindings),
                         support::CaseName());

TEST_F(Form1FilesTest, FileDialogsAreMadeAtTheirFirstUseAndKept) {
    // Cancelled, each showing in turn.
    auto cancelled = [](const std::function<void()>& act) {
        ModalAnswers answers([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        Deliver(act);
        EXPECT_EQ(answers.Count(), 1);
    };
    cancelled([this] { form->LoadHosts1->trigger(); });
    cancelled([this] { form->SaveAs1->trigger(); });
    // Taken after the first two showings; the next two commands reach the same dialogs through
    // other buttons, and the pointers must not change.
    QFileDialog* open = form->OpenDialog1;
    QFileDialog* save = form->SaveDialog1;
    cancelled([this] { form->exportbtn->click(); });
    cancelled([this] { form->dataloadbtn->click(); });

    ASSERT_NE(open, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(form->OpenDialog1, open);
    EXPECT_EQ(form->SaveDialog1, save);
    // As a child of the form, a dialog is deleted along with it.
    for (QFileDialog* dialog : {open, save}) {
        EXPECT_EQ(dialog->parent(), form.get());
        // The same dialogs on every desktop, as the tests see them here.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    }
    EXPECT_EQ(open->objectName(), "OpenDialog1");
    EXPECT_EQ(save->objectName(), "SaveDialog1");
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
}

// Confirms every file dialog with name and closes every error box, recording its text.
std::function<void(QWidget*)> Answer(const QString& fileName, QStringList& boxes,
                                     QStringList* proposed = nullptr) {
    // The file name and the `proposed` pointer are copied, while `boxes` is held by reference;
    // both lists must outlive the ModalAnswers that calls this.
    return [=, &boxes](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
        // This is the line edit of Qt's own file dialog; a native dialog would have no such child,
        // so the lookup relies on DontUseNativeDialog.
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameBox, nullptr);
        // Read before the name is overwritten. filePath() returns an absolute name unchanged and
        // puts a relative one under the dialog's directory.
        if (proposed != nullptr)
            *proposed << dialog->directory().filePath(nameBox->text());
        nameBox->setText(fileName);              // as the operator types it
        // QFileDialog::accept() is protected while QDialog's is public; the call is virtual, so
        // the file dialog's version still runs.
        static_cast<QDialog*>(dialog)->accept(); // as the operator confirms
    };
}

TEST_F(Form1FilesTest, LoadingFillsTheHostListAndTouchesNeitherTableNorLog) {
    // Mixes CR LF, a lone CR and a lone LF and leaves the last line without an end; four lines
    // must come out.
    Write("devices.txt", "gateway\r\nprinter\rnosuchhost\n127.0.0.1");
    form->Memo1->setPlainText("APP:  Sending 56 bytes to (gateway)");
    auto* row = new QTreeWidgetItem(form->ListView1);
    for (int column : {0, 2})
        row->setText(column, "- - -");
    row->setText(1, "printer");
    row->setText(3, "Failed to respond");
    QStringList boxes;
    ModalAnswers answers(Answer(PathOf("devices.txt"), boxes));

    Deliver([this] { form->dataloadbtn->click(); });

    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(Lines(form->Memo2), (QStringList{"gateway", "printer", "nosuchhost", "127.0.0.1"}));
    EXPECT_EQ(Activity(), QStringList{"APP:  Sending 56 bytes to (gateway)"});
    EXPECT_EQ(Results(),
              (std::vector<QStringList>{{"- - -", "printer", "- - -", "Failed to respond"}}));
}

TEST_F(Form1FilesTest, ExportProposesTheNameThatSaveHostsConfirmed) {
    form->Memo2->setPlainText("gateway\nprinter");
    QStringList boxes;
    {
        // The scopes end one ModalAnswers before the next starts, so each save is confirmed with
        // its own name.
        ModalAnswers answers(Answer(PathOf("hosts.txt"), boxes));
        Deliver([this] { form->datasavebtn->click(); });
    }
    QStringList proposed;
    {
        ModalAnswers answers(Answer(PathOf("results.csv"), boxes, &proposed));
        Deliver([this] { form->exportbtn->click(); });
    }

    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(proposed, QStringList{PathOf("hosts.txt")});
    QFile saved(PathOf("hosts.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // CR LF between the lines and nothing after the last: 7 + 2 + 7 = 16 bytes.
    EXPECT_EQ(saved.readAll(), "gateway\r\nprinter");
    EXPECT_TRUE(QFile::exists(PathOf("results.csv")));
}

TEST_F(Form1FilesTest, FailedLoadReachesTheErrorBoxAndKeepsTheHostList) {
    form->Memo2->setPlainText("gateway");
    QStringList boxes;
    // missing.txt is never written, so the dialog confirms a name that cannot be opened.
    ModalAnswers answers(Answer(PathOf("missing.txt"), boxes));

    Deliver([this] { form->LoadHosts1->trigger(); });

    EXPECT_EQ(boxes, QStringList{"Cannot open file \"" + PathOf("missing.txt") +
                                 "\". No such file or directory."});
    EXPECT_EQ(Lines(form->Memo2), QStringList{"gateway"});
    EXPECT_TRUE(Activity().isEmpty());
}

} // namespace
} // namespace windowtest
