// Saving where other users have a say: links they planted in a folder that
// everyone may write to, their files, and files whose replacement would
// change what they are. Each case acts as root and as nobody, with files of
// a second user; it needs root.

#include "tests/support/CaseNames.h"
#include "tests/support/QtPrinting.h"
#include "tests/ui/files/FileBytes.h"
#include "tests/ui/files/OtherUser.h"
#include "ui/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using support::PrintTo;

constexpr uid_t kRoot = 0;

struct stat StatusOf(const QString& fileName, bool ofLink = false) {
    struct stat status {};
    const QByteArray path = QFile::encodeName(fileName);
    EXPECT_EQ(ofLink ? ::lstat(path.constData(), &status) : ::stat(path.constData(), &status), 0)
        << fileName.toStdString();
    return status;
}

// A folder of the test's own that every user may enter, holding a private
// folder of root's and whatever a case makes.
class SharedFolder : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "acting as other users needs root";
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    }

    // A folder with the mode and owner given (chmod after mkdir: umask).
    QString Folder(const char* name, mode_t mode, uid_t owner = kRoot) {
        QString path = base.filePath(QLatin1String(name));
        const QByteArray bytes = QFile::encodeName(path);
        EXPECT_EQ(::mkdir(bytes.constData(), 0700), 0);
        EXPECT_EQ(::chown(bytes.constData(), owner, owner), 0);
        EXPECT_EQ(::chmod(bytes.constData(), mode), 0);
        return path;
    }

    QString File(const QString& folder, const char* name, const QByteArray& bytes, mode_t mode,
                 uid_t owner, gid_t group) {
        QString path = folder + u'/' + QLatin1String(name);
        WriteBytes(path, bytes);
        const QByteArray encoded = QFile::encodeName(path);
        EXPECT_EQ(::chown(encoded.constData(), owner, group), 0);
        EXPECT_EQ(::chmod(encoded.constData(), mode), 0);
        return path;
    }

    QString Link(const QString& folder, const char* name, const QString& target, uid_t owner) {
        QString path = folder + u'/' + QLatin1String(name);
        const QByteArray encoded = QFile::encodeName(path);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), encoded.constData()), 0);
        EXPECT_EQ(::lchown(encoded.constData(), owner, owner), 0);
        return path;
    }

    QTemporaryDir base;
};

// Who made the link in which folder, who saves through it, and whether it
// is followed (as the kernel's protected_symlinks rule follows links).
struct LinkCase {
    const char* name;
    mode_t folderMode;
    uid_t linkOwner;
    uid_t saver;
    bool dangling;
    bool followed;
};

const LinkCase kLinkCases[] = {
    {"PlantedInStickyWorldWritableFolder", 01777, kOtherUser, kRoot, false, false},
    {"DanglingPlantedInStickyFolder", 01777, kOtherUser, kRoot, true, false},
    {"OwnLinkInStickyFolder", 01777, kNobody, kNobody, false, true},
    {"FolderOwnersLinkInStickyFolder", 01777, kRoot, kNobody, false, true},
    {"OtherUsersLinkInFolderWithoutStickyBit", 0777, kOtherUser, kRoot, false, true},
    {"OtherUsersLinkInStickyFolderOnlyGroupMayWrite", 01775, kOtherUser, kRoot, false, true},
};

class PlantedLink : public SharedFolder, public testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLink, IsFollowedOnlyWhereTheKernelWouldFollowIt) {
    const LinkCase& test = GetParam();
    QString shared = Folder("shared", test.folderMode);
    QString elsewhere = Folder("elsewhere", 0755);
    QString victim = elsewhere + QStringLiteral("/victim");
    if (!test.dangling)
        File(elsewhere, "victim", "secret", 0666, kRoot, kRoot);
    else
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0777), 0);
    QString link = Link(shared, "hosts.txt", victim, test.linkOwner);

    std::string error;
    {
        std::unique_ptr<AsUser> acting;
        if (test.saver != kRoot)
            acting = std::make_unique<AsUser>(test.saver);
        error = ErrorOf([&] { ReplaceWholeFile(link, "gateway\r\n"); });
    }

    EXPECT_TRUE(S_ISLNK(StatusOf(link, true).st_mode));
    if (test.followed) {
        EXPECT_EQ(error, "(no error)");
        EXPECT_EQ(ReadBytes(victim), QByteArray("gateway\r\n"));
        return;
    }
    EXPECT_EQ(error, QStringLiteral("Cannot create file \"%1\". It is a link that another user "
                                    "made in a folder that everyone may write to")
                         .arg(link)
                         .toStdString());
    if (test.dangling)
        EXPECT_FALSE(QFile::exists(victim));
    else
        EXPECT_EQ(ReadBytes(victim), QByteArray("secret"));
    EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                     QDir::NoDotAndDotDot),
              QStringList{"hosts.txt"});
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedLink, testing::ValuesIn(kLinkCases), support::CaseName());

// Another user's file that nobody may write, in a sticky folder where only
// its owner may rename over it.
TEST_F(SharedFolder, WritableFileOfAnotherUserInAStickyFolderIsWrittenInPlace) {
    QString shared = Folder("shared", 01777);
    QString fileName = File(shared, "hosts.txt", "old list\r\n", 0666, kOtherUser, kOtherUser);
    const ino_t inode = StatusOf(fileName).st_ino;
    {
        AsNobody nobody;
        EXPECT_EQ(ErrorOf([&] { ReplaceWholeFile(fileName, "gateway\r\n"); }), "(no error)");
    }
    EXPECT_EQ(ReadBytes(fileName), QByteArray("gateway\r\n"));
    struct stat status = StatusOf(fileName);
    EXPECT_EQ(status.st_ino, inode);
    EXPECT_EQ(status.st_uid, kOtherUser);
}

// What a file is, besides its bytes, and whether a replacement by rename
// would keep it: a file of root's own with one link is replaced whole.
struct KeptCase {
    const char* name;
    uid_t owner;
    gid_t group;
    bool hardLinked;
    bool replaced;
};

const KeptCase kKeptCases[] = {
    {"OwnFileIsReplaced", kRoot, kRoot, false, true},
    {"AnotherUsersFileKeepsItsOwner", kOtherUser, kOtherUser, false, false},
    {"AGroupOfAnotherKeepsItsGroup", kRoot, kOtherUser, false, false},
    {"AHardLinkedFileKeepsItsLinks", kRoot, kRoot, true, false},
};

class KeptFile : public SharedFolder, public testing::WithParamInterface<KeptCase> {};

TEST_P(KeptFile, IsReplacedByRenameOnlyWhereThatKeepsIt) {
    const KeptCase& test = GetParam();
    QString folder = Folder("private", 0755);
    QString fileName = File(folder, "hosts.txt", "old list\r\n", 0664, test.owner, test.group);
    QString second = folder + QStringLiteral("/second");
    const QByteArray secondPath = QFile::encodeName(second);
    if (test.hardLinked) {
        ASSERT_EQ(::link(QFile::encodeName(fileName).constData(), secondPath.constData()), 0);
    }
    const ino_t inode = StatusOf(fileName).st_ino;

    EXPECT_EQ(ErrorOf([&] { ReplaceWholeFile(fileName, "gateway\r\n"); }), "(no error)");

    struct stat status = StatusOf(fileName);
    EXPECT_EQ(ReadBytes(fileName), QByteArray("gateway\r\n"));
    EXPECT_EQ(status.st_uid, test.owner);
    EXPECT_EQ(status.st_gid, test.group);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    EXPECT_EQ(status.st_ino != inode, test.replaced);
    if (test.hardLinked) {
        EXPECT_EQ(ReadBytes(second), QByteArray("gateway\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KeptFile, testing::ValuesIn(kKeptCases), support::CaseName());

} // namespace
