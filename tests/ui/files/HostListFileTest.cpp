// The device-list file's bytes both ways, through real files and a real host
// list pane.

#include "ui/HostListFile.h"
#include "tests/support/CaseNames.h"
#include "tests/support/QtPrinting.h"
#include "tests/ui/files/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using support::PrintTo;

// The load cases write raw bytes, let LoadHostList fill a pane from them and save that pane back
// over the same file; the save cases go from pane text to bytes and on to a second pane. Both
// tables count on the pane holding LF between lines where the file holds CR LF. The remaining
// tests use a one-line list and look at what a save does to the file's mode and to a symbolic link
// in its place. Each test makes its own temporary folder, so none depends on another.
struct LoadCase {
    const char* name;
    QByteArray file;
    QString pane;
};

class HostListLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(HostListLoad, GivesThePaneItsLines) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    WriteBytes(fileName, GetParam().file);
    // The pane starts out filled, so a load that appended to it, or that left it alone for an
    // empty file, would fail the cases that expect no text.
    QPlainTextEdit hostList(QStringLiteral("old-host\nother-host"));

    LoadHostList(fileName, hostList);

    EXPECT_EQ(hostList.toPlainText().toStdString(), GetParam().pane.toStdString());
    // Saved back, every line ends in CR LF and nothing is added at the end.
    SaveHostList(fileName, hostList);
    // QString::replace changes the string in place and the parameter is const, so the expected
    // text is built in a copy.
    QString expected = GetParam().pane;
    EXPECT_EQ(ReadBytes(fileName).toStdString(),
              expected.replace(u'\n', QLatin1String("\r\n")).toStdString());
}

// "a\r\r\nb" gives two line ends: the first CR stands alone, then CR LF counts as one. The NUL
// cases pass a length because a QByteArray made from a bare literal would stop at the first NUL.
// Some literals are split because a hex escape takes in every hex digit after it, and the letters
// b and c are such digits.
INSTANTIATE_TEST_SUITE_P(
    Files, HostListLoad,
    ::testing::Values(
        LoadCase{"CrLf", "gateway\r\n192.0.2.7\r\nprinter", "gateway\n192.0.2.7\nprinter"},
        LoadCase{"Lf", "gateway\n192.0.2.7\nprinter", "gateway\n192.0.2.7\nprinter"},
        LoadCase{"Cr", "gateway\r192.0.2.7\rprinter", "gateway\n192.0.2.7\nprinter"},
        LoadCase{"Mixed", "a\r\nb\nc\rd", "a\nb\nc\nd"},
        LoadCase{"CrCrLfIsTwoLines", "a\r\r\nb", "a\n\nb"},
        LoadCase{"LfCrIsTwoLines", "a\n\rb", "a\n\nb"},
        LoadCase{"FinalLineEndKept", "gateway\r\nprinter\r\n", "gateway\nprinter\n"},
        LoadCase{"FinalLoneCrKept", "gateway\r", "gateway\n"},
        LoadCase{"EmptyLinesAndBlanksKept", "\r\n  gateway \r\n\r\n\tx", "\n  gateway \n\n\tx"},
        LoadCase{"NulEndsTheText", QByteArray("gateway\r\nprin\0ter\r\nlost", 22), "gateway\nprin"},
        LoadCase{"NulFirstGivesEmptyList", QByteArray("\0gateway", 8), ""},
        LoadCase{"EmptyFile", "", ""},
        LoadCase{"LocaleEncoding", "caf\xc3\xa9.example", QString::fromUtf8("caf\xc3\xa9.example")},
        // A text box would start a new line at each of these.
        LoadCase{"ParagraphSeparatorEndsNoLine", "gate\xe2\x80\xa9way",
                 QString::fromUtf8("gate\xef\xbf\xbdway")},
        LoadCase{"FrameMarksEndNoLine",
                 "a\xef\xb7\x90"
                 "b\xef\xb7\x91"
                 "c",
                 QString::fromUtf8("a\xef\xbf\xbd"
                                   "b\xef\xbf\xbd"
                                   "c")}),
    support::CaseName());

// Here the file bytes are the result and the pane the input, the reverse of LoadCase.
struct SaveCase {
    const char* name;
    QString pane;
    QByteArray file;
};

class HostListSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(HostListSave, WritesThePaneAsItStands) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    // These 36 bytes are more than any case writes, so a save that overwrote without truncating
    // would leave a tail of the old list behind.
    WriteBytes(fileName, "an older and longer list\r\nof hosts\r\n");
    QPlainTextEdit hostList(GetParam().pane);

    SaveHostList(fileName, hostList);

    EXPECT_EQ(ReadBytes(fileName).toStdString(), GetParam().file.toStdString());
    QPlainTextEdit reloaded;
    LoadHostList(fileName, reloaded);
    // The raw text: the plain text would show a no-break space as a blank.
    QString reloadedText = reloaded.document()->toRawText();
    // The raw text parts its lines with U+2029, while the cases are written with LF, so the
    // separators are changed before comparing.
    reloadedText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    EXPECT_EQ(reloadedText.toStdString(), GetParam().pane.toStdString());
    // Nothing of the replacement is left beside the file.
    EXPECT_EQ(
        QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("hosts.txt")});
}

// A pane holding "\n" has two empty lines with one break between them, so a single CR LF is
// expected; writing one after each line would give two.
INSTANTIATE_TEST_SUITE_P(
    Files, HostListSave,
    ::testing::Values(SaveCase{"EmptyListIsEmptyFile", "", ""},
                      SaveCase{"NoLineEndAdded", "gateway\nprinter", "gateway\r\nprinter"},
                      SaveCase{"FinalLineEndKept", "gateway\nprinter\n", "gateway\r\nprinter\r\n"},
                      SaveCase{"OneEmptyLine", "\n", "\r\n"},
                      SaveCase{"BlanksKept", " gateway \n\n x", " gateway \r\n\r\n x"},
                      SaveCase{"NoBreakSpaceKept", QStringLiteral("a\u00a0b\nc"),
                               "a\xc2\xa0"
                               "b\r\nc"}),
    support::CaseName());

TEST(HostListReplace, KeepsTheReplacedFilesPermissions) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    WriteBytes(fileName, "old");
    // The mode is set outright so that the umask has no part in it.
    ASSERT_EQ(::chmod(QFile::encodeName(fileName).constData(), 0640), 0);

    SaveHostList(fileName, QPlainTextEdit(QStringLiteral("gateway")));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(fileName).constData(), &status), 0);
    // st_mode also carries the file type; the mask leaves the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(HostListReplace, WritesThroughASymbolicLink) {
    QTemporaryDir directory;
    QString target = directory.filePath(QStringLiteral("lists/hosts.txt"));
    QString link = directory.filePath(QStringLiteral("hosts.txt"));
    ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("lists")));
    WriteBytes(target, "old");
    ASSERT_TRUE(QFile::link(target, link));

    SaveHostList(link, QPlainTextEdit(QStringLiteral("gateway")));

    // A save that renamed a new file over the link's own name would leave a plain file here and
    // "old" in the target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadBytes(target), QByteArray("gateway"));
}

// As a live link is written through, so is one whose file is not there yet.
TEST(HostListReplace, WritesThroughADanglingLink) {
    QTemporaryDir directory;
    QString target = directory.filePath(QStringLiteral("lists/hosts.txt"));
    QString link = directory.filePath(QStringLiteral("hosts.txt"));
    ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("lists")));
    // The link's text is relative, so it has to be resolved from the folder that holds the link,
    // not from the working directory. The lists folder exists already, and just the file in it is
    // to be created.
    ASSERT_EQ(::symlink("lists/hosts.txt", QFile::encodeName(link).constData()), 0);

    SaveHostList(link, QPlainTextEdit(QStringLiteral("gateway")));

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadBytes(target), QByteArray("gateway"));
}

} // namespace
