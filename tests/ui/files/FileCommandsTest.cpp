// The three commands with real file dialogs, driven while they are shown as an
// operator would: type a name and confirm, or cancel.

#include "ui/FileCommands.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/QtPrinting.h"
#include "tests/ui/files/FileBytes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

using support::PrintTo;

// Runs the load, save and export commands against Qt's own file dialogs and checks what the
// dialogs propose, what lands on disk and what stays untouched. The fixture holds both dialogs and
// both panes for one test; Load, Save and Export go through Run, which records the proposal,
// enters a path and confirms, or cancels when the name is empty. Save and Export share
// SaveDialog1, so its settings and last name carry over between them, and several tests depend on
// that.
QLineEdit& FileNameEdit(QFileDialog& dialog) {
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    EXPECT_NE(edit, nullptr);
    return *edit;
}

// What the dialog proposes as it opens: the folder and the name in its box.
struct Proposal {
    QString directory;
    QString name;
    QStringList filters;
    QString suffix;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList fileTypes; // as the "Files of type" box shows them
};

QStringList FileTypes(QFileDialog& dialog) {
    auto* box = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    EXPECT_NE(box, nullptr);
    QStringList shown;
    // EXPECT_NE records a missing box but lets the function go on, so the loop tests the pointer
    // again.
    for (int i = 0; box != nullptr && i < box->count(); ++i)
        shown << box->itemText(i);
    return shown;
}

// The window's parts that the commands work on, its dialogs kept for its life.
class FileCommands : public ::testing::Test {
protected:
    FileCommands() {
        // The tests look up fileNameEdit and fileTypeCombo, which are children of Qt's widget
        // dialog; a native dialog has none such.
        for (QFileDialog* dialog : {&OpenDialog1, &SaveDialog1})
            dialog->setOption(QFileDialog::DontUseNativeDialog);
        // There is no line end after the second host, so a saved file holds "gateway\r\nprinter"
        // without a final CR LF.
        Memo2.setPlainText(QStringLiteral("gateway\nprinter"));
        ListView1.setHeaderLabels({"IP Address", "Target", "Hostname", "Status"});
        ListView1.addTopLevelItem(
            new QTreeWidgetItem(QStringList{"192.0.2.7", "gateway", "gw1", "Success"}));
    }

    // Runs the command; its dialog shows what it proposes, then gets `typed`
    // in its file name box and is confirmed (or cancelled when typed is empty).
    Proposal Run(const std::function<void()>& command, const QString& typed) {
        Proposal proposal;
        ModalDriver<QFileDialog> driver([&](QFileDialog& dialog) {
            proposal = {dialog.directory().absolutePath(),
                        FileNameEdit(dialog).text(),
                        dialog.nameFilters(),
                        dialog.defaultSuffix(),
                        dialog.acceptMode(),
                        FileTypes(dialog)};
            if (typed.isEmpty()) {
                dialog.reject();
                return;
            }
            FileNameEdit(dialog).setText(typed);
            // A question the dialog asks comes up inside accept().
            QTimer question;
            QObject::connect(&question, &QTimer::timeout, [&] {
                // Until the question appears, the active modal widget is the file dialog itself;
                // the cast then gives null and the next tick tries again.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr)
                    return;
                questions << box->text();
                box->button(replaceAnswer)->click();
            });
            // The message box runs an event loop of its own inside accept(), and this timer still
            // fires there. Code placed after accept() would come too late to answer.
            question.start(10);
            // QFileDialog::accept() is protected, but QDialog's is public and virtual, so the call
            // through the base class still runs the file dialog's version.
            static_cast<QDialog&>(dialog).accept(); // as the operator confirms
            // Told not to replace, the dialog stays: the operator cancels it.
            if (dialog.isVisible())
                dialog.reject();
        });
        // Blocks until the callback has closed the dialog, by which time proposal is filled. An
        // error raised by the command leaves Run here, without a return value.
        command();
        return proposal;
    }
    Proposal Load(const QString& typed) {
        return Run([this] { LoadHosts(OpenDialog1, Memo2); }, typed);
    }
    Proposal Save(const QString& typed) {
        return Run([this] { SaveHosts(SaveDialog1, Memo2); }, typed);
    }
    Proposal Export(const QString& typed) {
        return Run([this] { ExportResults(SaveDialog1, ListView1); }, typed);
    }
    QString Path(const char* name) const { return directory.filePath(QLatin1String(name)); }

    // Removed with its contents when the fixture is destroyed, so each test starts with an empty
    // folder.
    QTemporaryDir directory;
    QStringList questions; // asked by the dialogs, answered with replaceAnswer
    QMessageBox::StandardButton replaceAnswer = QMessageBox::Yes;
    QFileDialog OpenDialog1;
    QFileDialog SaveDialog1;
    QPlainTextEdit Memo2;
    QTreeWidget ListView1;
};

TEST_F(FileCommands, EachSetsUpItsDialogBeforeEveryShowing) {
    Proposal save = Save(Path("hosts.txt"));
    EXPECT_EQ(save.mode, QFileDialog::AcceptSave);
    EXPECT_EQ(save.filters, QStringList{"Text (*.txt)"});
    EXPECT_EQ(save.suffix, "txt");
    Proposal exported = Export(Path("results.csv"));
    EXPECT_EQ(exported.mode, QFileDialog::AcceptSave);
    EXPECT_EQ(exported.filters, QStringList{"Comma Seperated (*.csv)"});
    EXPECT_EQ(exported.suffix, "csv");
    // This Save follows an Export on the same dialog, so a filter or suffix left over from the CSV
    // showing would be seen here. hosts.txt exists by now, and the question about it is answered
    // with Yes.
    save = Save(Path("hosts.txt"));
    EXPECT_EQ(save.filters, QStringList{"Text (*.txt)"});
    EXPECT_EQ(save.suffix, "txt");
    Proposal load = Load(Path("hosts.txt"));
    EXPECT_EQ(load.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(load.suffix, "");
    EXPECT_EQ(load.filters, QStringList{"All Files (*)"});
    EXPECT_EQ(load.fileTypes, QStringList{"All Files (*)"}) << "what the box shows";
}

// Nothing of a closed dialog may stay over the window: an open completion
// popup would take the next click for itself.
TEST_F(FileCommands, NoCompletionPopupOutlivesItsDialog) {
    WriteBytes(Path("hosts.txt"), "nas\r\n");
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "load");
        bool popupShown = false;
        ModalDriver<QFileDialog> driver([&](QFileDialog& dialog) {
            // As the operator types "ho", and the folder has been read.
            QLineEdit& name = FileNameEdit(dialog);
            // setText() does not start completion, so the last letter has to arrive as a key
            // event. The file written above gives the completer a match.
            name.setText(Path("h"));
            QKeyEvent key(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier, QStringLiteral("o"));
            QCoreApplication::sendEvent(&name, &key);
            ASSERT_NE(name.completer(), nullptr);
            QAbstractItemView* popup = name.completer()->popup();
            QElapsedTimer waited;
            waited.start();
            // The folder is read in the background, so the popup may come some time after the key.
            // The limit of 5 seconds keeps a missing popup from hanging the test.
            while (!popup->isVisible() && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            popupShown = popup->isVisible();
            // hosts.txt exists, so saving takes another name: this driver has no timer like Run's
            // to answer a replace question.
            name.setText(Path(save ? "saved.txt" : "hosts.txt"));
            static_cast<QDialog&>(dialog).accept();
        });
        if (save)
            SaveHosts(SaveDialog1, Memo2);
        else
            LoadHosts(OpenDialog1, Memo2);
        // Without a popup during the showing, the check below would prove nothing.
        EXPECT_TRUE(popupShown);
        // The fixture's dialogs and panes are top-level widgets too, but the dialogs are closed
        // and the panes were not shown, so a visible window is a leftover.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    }
}

TEST_F(FileCommands, ExportProposesTheNameSavedLastAndWritesCsvIntoIt) {
    Save(Path("hosts.txt"));
    ASSERT_EQ(ReadBytes(Path("hosts.txt")), QByteArray("gateway\r\nprinter"));

    Proposal proposal = Export(Path("hosts.txt"));

    EXPECT_EQ(proposal.directory, directory.path());
    EXPECT_EQ(proposal.name, "hosts.txt");
    EXPECT_EQ(ReadBytes(Path("hosts.txt")), QByteArray("192.0.2.7,gateway,gw1,Success\r\n"));
}

TEST_F(FileCommands, SaveProposesTheNameExportedLast) {
    Export(Path("results.csv"));

    // The empty name cancels the dialog after its proposal has been recorded, so nothing is
    // written.
    Proposal proposal = Save({});

    EXPECT_EQ(proposal.directory, directory.path());
    EXPECT_EQ(proposal.name, "results.csv");
}

TEST_F(FileCommands, TheOpenDialogProposesTheNameLoadedLast) {
    WriteBytes(Path("hosts.txt"), "nas\r\n");
    Load(Path("hosts.txt"));
    // The line end in the file survives as an empty last line in the pane.
    ASSERT_EQ(Memo2.toPlainText(), "nas\n");

    Proposal proposal = Load({});

    EXPECT_EQ(proposal.directory, directory.path());
    EXPECT_EQ(proposal.name, "hosts.txt");
}

// One typed name and the file it must produce: a saved "hosts" becomes hosts.txt, while
// "hosts.lst" stays as it is. exporting picks Export instead of Save.
struct TypedName {
    const char* name;
    bool exporting;
    const char* typed;
    const char* written;
};

class FileCommandsTyped : public FileCommands, public ::testing::WithParamInterface<TypedName> {};

// The default extension comes only where the typed name has none.
TEST_P(FileCommandsTyped, WriteTheFileNamedAsTheDialogCompletesIt) {
    const TypedName& name = GetParam();
    if (name.exporting)
        Export(Path(name.typed));
    else
        Save(Path(name.typed));

    EXPECT_TRUE(QFile::exists(Path(name.written))) << name.written;
    // A single entry, hidden ones included, means that no second file was left under the name as
    // typed.
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileCommandsTyped,
    ::testing::Values(TypedName{"SaveAddsTxt", false, "hosts", "hosts.txt"},
                      TypedName{"SaveKeepsOtherExtension", false, "hosts.lst", "hosts.lst"},
                      TypedName{"ExportAddsCsv", true, "results", "results.csv"},
                      TypedName{"ExportKeepsOtherExtension", true, "results.txt", "results.txt"}),
    support::CaseName());

// The answer given to both questions, and whether the new bytes are then expected on disk.
struct Replacing {
    const char* name;
    QMessageBox::StandardButton answer;
    bool replaced;
};

class FileCommandsReplacing : public FileCommands,
                              public ::testing::WithParamInterface<Replacing> {};

// The platform's standard question comes before an existing file is replaced.
TEST_P(FileCommandsReplacing, AskBeforeReplacingAFile) {
    WriteBytes(Path("hosts.txt"), "old list\r\n");
    WriteBytes(Path("results.csv"), "old,export,,\r\n");
    // Has to be set before the commands run, as Run's timer reads it when a question appears.
    replaceAnswer = GetParam().answer;

    Save(Path("hosts.txt"));
    Export(Path("results.csv"));

    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions[0].contains("hosts.txt already exists")) << questions[0].toStdString();
    EXPECT_TRUE(questions[1].contains("results.csv already exists")) << questions[1].toStdString();
    const bool replaced = GetParam().replaced;
    // After No, Run cancels the dialog that stays open, so the command must leave the old bytes in
    // place.
    EXPECT_EQ(ReadBytes(Path("hosts.txt")),
              QByteArray(replaced ? "gateway\r\nprinter" : "old list\r\n"));
    EXPECT_EQ(ReadBytes(Path("results.csv")),
              QByteArray(replaced ? "192.0.2.7,gateway,gw1,Success\r\n" : "old,export,,\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Answers, FileCommandsReplacing,
                         ::testing::Values(Replacing{"Yes", QMessageBox::Yes, true},
                                           Replacing{"No", QMessageBox::No, false}),
                         support::CaseName());

TEST_F(FileCommands, ANewFileIsWrittenWithoutAQuestion) {
    Save(Path("hosts.txt"));
    Export(Path("results.csv"));
    EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
}

TEST_F(FileCommands, ACancelledDialogChangesNothing) {
    WriteBytes(Path("hosts.txt"), "nas");
    Load(Path("hosts.txt"));
    Save(Path("saved.txt"));
    // Taken after the two confirmed showings, so it lists hosts.txt and saved.txt; the cancelled
    // ones must add nothing to it.
    QStringList files = QDir(directory.path()).entryList(QDir::Files | QDir::Hidden);

    Load({});
    Save({});
    Export({});

    EXPECT_EQ(Memo2.toPlainText(), "nas");
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden), files);
    EXPECT_EQ(ReadBytes(Path("saved.txt")), QByteArray("nas"));
    // A cancelled showing does not change the name proposed next.
    EXPECT_EQ(Save({}).name, "saved.txt");
}

TEST_F(FileCommands, LoadingANameThatDoesNotExistRaisesTheFilesError) {
    Memo2.setPlainText(QStringLiteral("kept"));
    // The dialog lets a name pass that has no file behind it. The error comes from the command and
    // travels through Run and Load to this check.
    EXPECT_THROW(Load(Path("missing.txt")), std::runtime_error);
    EXPECT_EQ(Memo2.toPlainText(), "kept");
}

} // namespace
