// Files that cannot be read or written: the error's text names the full file
// name and the system's reason, and neither the pane nor the old file changes.
// The write faults need root: they mount a small tmpfs of their own.

#include "tests/support/CaseNames.h"
#include "tests/support/QtPrinting.h"
#include "tests/ui/files/FileBytes.h"
#include "tests/ui/files/OtherUser.h"
#include "ui/HostListFile.h"
#include "ui/ResultExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using support::PrintTo;

// Provokes failures in loading and saving, compares the error text and checks what is left in
// pane, file and folder. ErrorOf turns a raised error into a string, and FileError builds the
// expected one from an errno value. The write faults run once for each entry of kWriters:
// WriteFault uses an ordinary temporary folder, SmallFileSystem a tiny mounted one that the shared
// test data cannot fit into. Tests that mount or act as another user are skipped without root.
std::string FileError(const char* action, const QString& fileName, int error) {
    // The arg() call with three strings fills the places in one pass, so a "%1" inside a file name
    // is left as it is. For "open" and ENOENT the text reads: Cannot open file "hosts.txt". No
    // such file or directory.
    return QStringLiteral("Cannot %1 file \"%2\". %3")
        .arg(QLatin1String(action), fileName, QString::fromLocal8Bit(std::strerror(error)))
        .toStdString();
}

TEST(HostListLoadFault, AMissingFileLeavesTheListAsItWas) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("missing.txt"));
    QPlainTextEdit hostList(QStringLiteral("gateway\nprinter"));

    EXPECT_EQ(ErrorOf([&] { LoadHostList(fileName, hostList); }),
              FileError("open", fileName, ENOENT));
    EXPECT_EQ(hostList.toPlainText(), "gateway\nprinter");
}

TEST(HostListLoadFault, AFolderLeavesTheListAsItWas) {
    QTemporaryDir directory;
    QPlainTextEdit hostList(QStringLiteral("gateway"));

    // On Linux a folder can be opened for reading and fails at the first read, hence "read" with
    // EISDIR and not "open".
    EXPECT_EQ(ErrorOf([&] { LoadHostList(directory.path(), hostList); }),
              FileError("read", directory.path(), EISDIR));
    EXPECT_EQ(hostList.toPlainText(), "gateway");
}

TEST(HostListLoadFault, AFileOverTheLimitIsRefusedAndOneAtItLoads) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("huge.txt"));
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.write("gateway"));
    ASSERT_TRUE(file.resize(kHostListFileLimit + 1)); // sparse: the rest reads as NUL bytes
    file.close();
    QPlainTextEdit hostList(QStringLiteral("kept"));

    EXPECT_EQ(ErrorOf([&] { LoadHostList(fileName, hostList); }),
              QStringLiteral("Cannot read file \"%1\". It is larger than %2 bytes, the most that "
                             "can be loaded")
                  .arg(fileName)
                  .arg(kHostListFileLimit)
                  .toStdString());
    EXPECT_EQ(hostList.toPlainText(), "kept");

    // Takes off the one byte too many, so the limit is tried from both sides. The NUL bytes that
    // pad the file must not show up in the list.
    ASSERT_TRUE(QFile(fileName).resize(kHostListFileLimit));
    LoadHostList(fileName, hostList);
    EXPECT_EQ(hostList.toPlainText(), "gateway");
}

// A pipe would make the window wait for its writer, or load as an empty
// list without one; a device may read without end.
TEST(HostListLoadFault, AnythingButARegularFileIsRefusedAndTheListKept) {
    QTemporaryDir directory;
    QString pipe = directory.filePath(QStringLiteral("pipe"));
    QString heldPipe = directory.filePath(QStringLiteral("held-pipe"));
    for (const QString& name : {pipe, heldPipe})
        ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0) << std::strerror(errno);
    // A writer that holds the second pipe open and never writes.
    const QByteArray held = QFile::encodeName(heldPipe);
    // A pipe without a reader refuses a non-blocking open for writing with ENXIO, so a reader is
    // opened first. It can be closed once the writer holds the pipe.
    const int reader = ::open(held.constData(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(held.constData(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ::close(reader);

    for (const QString& fileName :
         {pipe, heldPipe, QStringLiteral("/dev/null"), QStringLiteral("/dev/zero")}) {
        QPlainTextEdit hostList(QStringLiteral("kept"));
        EXPECT_EQ(ErrorOf([&] { LoadHostList(fileName, hostList); }),
                  QStringLiteral("Cannot read file \"%1\". It is no regular file")
                      .arg(fileName)
                      .toStdString());
        EXPECT_EQ(hostList.toPlainText(), "kept");
    }
    ::close(writer);
}

// Save Hosts and Export write alike; each fault is tried with both.
struct Writer {
    const char* name;
    std::function<void(const QString& fileName)> write;
};

QPlainTextEdit& HostList() {
    // Built at the first call and not during static initialisation, because a QWidget needs a
    // QApplication first; it is not deleted, so its destructor cannot run after the application
    // object is gone. 100,000 letters and one CR LF make 100,002 bytes, more than the 65,536 of
    // the small file system.
    static QPlainTextEdit* hostList = new QPlainTextEdit(QString(100000, u'h') + u'\n');
    return *hostList;
}

QTreeWidget& Results() {
    static QTreeWidget* results = [] {
        auto* table = new QTreeWidget;
        // A row is exported as 29 characters and CR LF, 31 bytes, so 5,000 rows make 155,000
        // bytes, again too much for the small file system.
        for (int row = 0; row < 5000; ++row)
            table->addTopLevelItem(
                new QTreeWidgetItem(QStringList{"192.0.2.7", "gateway", "gw1", "Success"}));
        return table;
    }();
    return *results;
}

// The lambdas fetch the widgets when they are called, so this table can be built before there is a
// QApplication.
const Writer kWriters[] = {
    {"SaveHosts", [](const QString& fileName) { SaveHostList(fileName, HostList()); }},
    {"Export", [](const QString& fileName) { WriteResultExport(fileName, Results()); }},
};

class WriteFault : public ::testing::TestWithParam<Writer> {
protected:
    // What the writer writes into a new file, for comparison.
    QByteArray WrittenBytes() {
        QTemporaryDir scratch;
        QString fileName = scratch.filePath(QStringLiteral("written"));
        GetParam().write(fileName);
        return ReadBytes(fileName);
    }
};

// Lists what a writer may leave behind: Hidden brings in names that start with a dot, and System
// brings in pipes, which QDir otherwise leaves out.
QStringList EntriesOf(const QTemporaryDir& directory) {
    return QDir(directory.path())
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST_P(WriteFault, AFileThatMayNotBeWrittenIsKept) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    QTemporaryDir directory;
    // The folder is open to all users, so replacing the file through it would be possible. The
    // refusal therefore has to come from the file's own mode, 0444.
    ASSERT_EQ(::chmod(QFile::encodeName(directory.path()).constData(), 0777), 0);
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    WriteBytes(fileName, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(fileName).constData(), 0444), 0);
    {
        // The inner block limits the other identity to the write; the checks after it run as
        // before.
        AsNobody nobody;
        EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }),
                  FileError("create", fileName, EACCES));
    }
    EXPECT_EQ(ReadBytes(fileName), QByteArray("old"));
    EXPECT_EQ(EntriesOf(directory), QStringList{"hosts.txt"});
}

TEST_P(WriteFault, AFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const QByteArray expected = WrittenBytes();
    QTemporaryDir directory;
    // nobody may pass through the folder but make nothing in it.
    ASSERT_EQ(::chmod(QFile::encodeName(directory.path()).constData(), 0755), 0);
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    WriteBytes(fileName, "an old list that is longer than nothing");
    const QByteArray path = QFile::encodeName(fileName);
    // Makes nobody the owner, so the file itself can be written although the folder refuses new
    // entries.
    ASSERT_EQ(::chown(path.constData(), kNobody, kNobody), 0);
    {
        AsNobody nobody;
        EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), "(no error)");
    }
    EXPECT_EQ(ReadBytes(fileName), expected);
    EXPECT_EQ(EntriesOf(directory), QStringList{"hosts.txt"});
    struct stat status {};
    ASSERT_EQ(::stat(path.constData(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
}

TEST_P(WriteFault, APipeIsWrittenToNotReplaced) {
    const QByteArray expected = WrittenBytes();
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("pipe"));
    const QByteArray path = QFile::encodeName(fileName);
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0) << std::strerror(errno);
    // A reader is there before the save opens the pipe; the thread's own
    // open waits for the writer and reads until it closes.
    const int waiting = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(waiting, 0) << std::strerror(errno);
    QByteArray received;
    // Has to read while the writer is writing: both writers send more than the 64 KiB a Linux pipe
    // holds by default, and would block if nobody took the bytes.
    std::thread reader([&] {
        const int fd = ::open(path.constData(), O_RDONLY);
        char chunk[4096];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
            received.append(chunk, got);
        ::close(fd);
    });

    EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), "(no error)");
    // The thread appends to received until the pipe's write end is closed, so the bytes may be
    // compared only after join().
    reader.join();
    ::close(waiting);
    EXPECT_EQ(received, expected);
    struct stat status {};
    ASSERT_EQ(::stat(path.constData(), &status), 0);
    // A save that renamed a new file over this name would leave a regular file here.
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(EntriesOf(directory), QStringList{"pipe"});
}

TEST_P(WriteFault, AFolderThatDoesNotExistCreatesNothing) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("gone/hosts.txt"));

    // The missing folder "gone" must not be created on the way either, which the check for an
    // empty directory covers.
    EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), FileError("create", fileName, ENOENT));
    EXPECT_TRUE(
        QDir(directory.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_P(WriteFault, AFolderInPlaceOfTheFileIsLeftAlone) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("hosts.txt")));

    EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), FileError("create", fileName, EISDIR));
    EXPECT_EQ(
        QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"hosts.txt"});
}

// The temporary file beside a new one must fit wherever its name does.
TEST_P(WriteFault, ANewFileWithTheLongestNamesIsWritten) {
    const QByteArray expected = WrittenBytes();
    QTemporaryDir directory;
    // 255 bytes is the usual limit for one file name on Linux. The extension is part of the count:
    // 251 letters and ".txt" make 255.
    for (int length : {247, 255}) {
        QString fileName = directory.filePath(QString(length - 4, u'h') + QStringLiteral(".txt"));
        EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), "(no error)") << length;
        EXPECT_EQ(ReadBytes(fileName), expected) << length;
    }
    EXPECT_EQ(EntriesOf(directory).size(), 2);
}

// A tmpfs of a few pages, mounted for one test and removed after it.
class SmallFileSystem : public ::testing::TestWithParam<Writer> {
protected:
    // The order matters: the file system is mounted over the temporary folder first, so that the
    // old file is written onto it. mounted is set after the mount has succeeded, because TearDown
    // also runs after a skip or failure here and must not unmount what is not there.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a file system needs root";
        ASSERT_TRUE(directory.isValid());
        mountPoint = QFile::encodeName(directory.path());
        // The root of the mount has mode 0755 and belongs to root, so another user may enter it
        // but create nothing in it.
        ASSERT_EQ(::mount("tarnwick-test", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          "size=64k,mode=0755"),
                  0)
            << std::strerror(errno);
        mounted = true;
        fileName = directory.filePath(QStringLiteral("hosts.txt"));
        WriteBytes(fileName, kOldContent);
    }
    void TearDown() override {
        if (mounted) {
            // Has to happen before directory is destroyed with the fixture, as a folder cannot be
            // removed while a file system is mounted on it. MNT_DETACH takes the mount out of the
            // tree even if something still uses it.
            EXPECT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }
    void MakeReadOnly() {
        // A remount sets the flags anew, so the two from the first mount are repeated beside
        // MS_RDONLY.
        ASSERT_EQ(::mount(nullptr, mountPoint.constData(), nullptr,
                          MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
                  0)
            << std::strerror(errno);
    }
    QStringList Entries() const {
        return QDir(directory.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static constexpr const char* kOldContent = "old-gateway\r\nold-printer\r\n";
    QTemporaryDir directory;
    QByteArray mountPoint;
    bool mounted = false;
    QString fileName;
};

TEST_P(SmallFileSystem, AFullDiskLeavesTheOldFileAndNothingElse) {
    // 100,002 or 155,000 bytes do not fit into 65,536, so the write runs out of space. The entry
    // list then shows that no partial new file stays behind.
    EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), FileError("write", fileName, ENOSPC));
    EXPECT_EQ(ReadBytes(fileName), QByteArray(kOldContent));
    EXPECT_EQ(Entries(), QStringList{"hosts.txt"});
}

// Where the folder takes no new file, the file itself is rewritten: room
// for the new length comes first, so that a full disk finds the old bytes.
TEST_P(SmallFileSystem, AFullDiskLeavesTheOldBytesOfAFileRewrittenInPlace) {
    // nobody cannot make a second file in root's folder, so the writer has to work in the file
    // that nobody owns.
    ASSERT_EQ(::chown(QFile::encodeName(fileName).constData(), kNobody, kNobody), 0);
    {
        AsNobody nobody;
        EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }),
                  FileError("write", fileName, ENOSPC));
    }
    EXPECT_EQ(ReadBytes(fileName), QByteArray(kOldContent));
    // The old content is 26 bytes, two lines of 13. Room taken for the new length and not given
    // back would show here as a larger size.
    EXPECT_EQ(QFileInfo(fileName).size(), qint64(strlen(kOldContent)));
    EXPECT_EQ(Entries(), QStringList{"hosts.txt"});
}

TEST_P(SmallFileSystem, AFolderThatMayNotBeWrittenLeavesTheOldFile) {
    // Comes after SetUp has written the old file, since nothing can be written from here on. Root
    // gets EROFS as well, so no change of user is needed.
    MakeReadOnly();
    EXPECT_EQ(ErrorOf([&] { GetParam().write(fileName); }), FileError("create", fileName, EROFS));
    EXPECT_EQ(ReadBytes(fileName), QByteArray(kOldContent));
    EXPECT_EQ(Entries(), QStringList{"hosts.txt"});
}

INSTANTIATE_TEST_SUITE_P(Writers, WriteFault, ::testing::ValuesIn(kWriters), support::CaseName());
INSTANTIATE_TEST_SUITE_P(Writers, SmallFileSystem, ::testing::ValuesIn(kWriters),
                         support::CaseName());

} // namespace

namespace {

// Load's limit counts the CR LF that Save writes for each line end.
TEST(HostListSaveFault, AListWhoseFileLoadWouldRefuseIsNotWritten) {
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("hosts.txt"));
    WriteBytes(fileName, "old");
    // Lines of 1,024 characters with their line end: the pane holds the
    // limit in characters, the file a byte more for every line.
    const QString line = QString(1023, u'h') + u'\n';
    // With a limit of 33,554,432 bytes this makes 32,768 lines, whose file would take 33,554,432 +
    // 32,768 = 33,587,200 bytes.
    QPlainTextEdit tooLong(line.repeated(kHostListFileLimit / 1024));
    EXPECT_EQ(ErrorOf([&] { SaveHostList(fileName, tooLong); }),
              QStringLiteral("Cannot create file \"%1\". The list takes %2 bytes, more than the "
                             "%3 that can be loaded")
                  .arg(fileName)
                  .arg(kHostListFileLimit + kHostListFileLimit / 1024)
                  .arg(kHostListFileLimit)
                  .toStdString());
    // The refusal must come before the old file is touched.
    EXPECT_EQ(ReadBytes(fileName), QByteArray("old"));

    // 32,736 lines of 1,025 bytes and 32 bytes more fill the file exactly.
    QPlainTextEdit atTheLimit(line.repeated(32736) + QString(32, u'h'));
    // 32,736 times 1,025 is 33,554,400, and 32 more give 33,554,432, the limit itself, so neither
    // the save nor the load may raise an error.
    SaveHostList(fileName, atTheLimit);
    QPlainTextEdit reloaded;
    LoadHostList(fileName, reloaded);
    // Comparing the counts avoids building two strings of some 33 million characters, and a lost
    // or shortened line would still change the count.
    EXPECT_EQ(reloaded.document()->characterCount(), atTheLimit.document()->characterCount());
}

} // namespace
