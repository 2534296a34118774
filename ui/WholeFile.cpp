#include "ui/WholeFile.h"

#include "engine/Exception.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void ThrowFileError(const char* action, const QString& fileName, int error) {
    throw Exception(
        QStringLiteral("Cannot %1 file \"%2\". %3")
            .arg(QLatin1String(action), fileName, QString::fromLocal8Bit(std::strerror(error)))
            .toLocal8Bit()
            .toStdString());
}

[[noreturn]] void ThrowTooLarge(const QString& fileName, qsizetype maxBytes) {
    throw Exception(QStringLiteral("Cannot read file \"%1\". It is larger than %2 bytes, the most "
                                   "that can be loaded")
                        .arg(fileName)
                        .arg(maxBytes)
                        .toLocal8Bit()
                        .toStdString());
}

// Only a regular file has a whole to read: a pipe or a device would make the
// window wait for a writer or read without end.
void RequireRegular(const struct stat& status, const QString& fileName) {
    if (S_ISDIR(status.st_mode))
        ThrowFileError("read", fileName, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw Exception(QStringLiteral("Cannot read file \"%1\". It is no regular file")
                            .arg(fileName)
                            .toLocal8Bit()
                            .toStdString());
}

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor back for a close whose result counts.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Files are opened without waiting (for a pipe's other end) and then
// read and written as usual.
bool MakeBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

[[noreturn]] void ThrowRefusedLink(const QString& fileName) {
    throw Exception(QStringLiteral("Cannot create file \"%1\". It is a link that another user "
                                   "made in a folder that everyone may write to")
                        .arg(fileName)
                        .toLocal8Bit()
                        .toStdString());
}

QByteArray FolderOf(const QByteArray& path) {
    qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The kernel's protected_symlinks rule, applied whatever the system's
// setting: in a sticky folder that everyone may write to, only a link of
// the follower's own or of the folder's owner is followed.
bool MayFollow(const struct stat& link, const QByteArray& folder) {
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0)
        return false;
    const bool shared = (status.st_mode & S_ISVTX) && (status.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

// Where writing through the name lands: its links followed, a dangling one
// too, so that a link is written through whether or not its target exists.
QByteArray WrittenPath(const QByteArray& name, const QString& fileName) {
    QByteArray path = name;
    for (int depth = 0; depth < 40; ++depth) { // the kernel's own limit
        struct stat link {};
        if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path;
        if (!MayFollow(link, FolderOf(path)))
            ThrowRefusedLink(fileName);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        if (length < 0)
            ThrowFileError("create", fileName, errno);
        target.truncate(length);
        path = target.startsWith('/') ? target : FolderOf(path) + '/' + target;
    }
    ThrowFileError("create", fileName, ELOOP);
}

// A new file in the target's folder, with the permissions and group of the
// file it replaces (or the usual ones for a new file) so that the rename
// keeps them. Until it has them, only its owner may open it. Its name is
// short, so that it fits wherever the target's name does.
int CreateSibling(const QByteArray& target, const struct stat* replaced, QByteArray& siblingPath) {
    QByteArray folder = FolderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        siblingPath =
            folder + "/.tarnwick." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        int fd = ::open(siblingPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        replaced ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0 && replaced &&
            (::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0 ||
             ::fchmod(fd, replaced->st_mode & 07777) != 0)) {
            int error = errno;
            ::close(fd);
            ::unlink(siblingPath.constData());
            errno = error;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether a new file renamed into the old one's place would be what the old
// one was: ours, its only name, with its group (which the new file takes
// only where we belong to it) and no access list that the rename would drop.
bool RenameKeepsTheFile(const struct stat& old, const QByteArray& target) {
    if (old.st_uid != ::geteuid() || old.st_nlink != 1)
        return false;
    if (old.st_gid != ::getegid()) {
        gid_t groups[NGROUPS_MAX];
        int count = ::getgroups(NGROUPS_MAX, groups);
        if (std::find(groups, groups + std::max(count, 0), old.st_gid) ==
            groups + std::max(count, 0))
            return false;
    }
    return ::getxattr(target.constData(), "system.posix_acl_access", nullptr, 0) < 0;
}

// Writes the file itself: for what is no regular file (a device, a pipe),
// and where replacing it would change it or no new file can go beside it.
// A regular file first gets room for the new length, so that a full disk
// fails before any old byte is touched, and is cut to length last. A pipe
// without a reader is an error, not a wait.
void WriteInPlace(const QByteArray& target, const QString& fileName, const QByteArray& bytes) {
    FileDescriptor file(
        ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        ThrowFileError("create", fileName, errno);
    if (!MakeBlocking(file.get()))
        ThrowFileError("write", fileName, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        ThrowFileError("write", fileName, errno);
    const bool regular = S_ISREG(status.st_mode);
    // A file system that cannot reserve room is written without.
    if (regular && bytes.size() > status.st_size &&
        ::fallocate(file.get(), 0, 0, bytes.size()) != 0 && errno != EOPNOTSUPP) {
        int error = errno;
        // Whatever was reserved before the failure goes again.
        (void)!::ftruncate(file.get(), status.st_size);
        ThrowFileError("write", fileName, error);
    }
    if (!WriteAll(file.get(), bytes.constData(), bytes.size()))
        ThrowFileError("write", fileName, errno);
    if (regular && (::ftruncate(file.get(), bytes.size()) != 0 || ::fdatasync(file.get()) != 0))
        ThrowFileError("write", fileName, errno);
    if (::close(file.release()) != 0)
        ThrowFileError("write", fileName, errno);
}

// The errors of making a new file beside a file that may still be rewritten.
bool BesideIsRefused(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

} // namespace

QByteArray ReadWholeFile(const QString& fileName, qsizetype maxBytes) {
    const QByteArray path = QFile::encodeName(fileName);
    // Refused before it is opened, since opening a device may do something;
    // opened without waiting for a pipe's writer, should one appear there.
    struct stat status {};
    if (::stat(path.constData(), &status) == 0)
        RequireRegular(status, fileName);
    FileDescriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        ThrowFileError("open", fileName, errno);
    if (::fstat(file.get(), &status) != 0)
        ThrowFileError("read", fileName, errno);
    RequireRegular(status, fileName);
    if (!MakeBlocking(file.get()))
        ThrowFileError("read", fileName, errno);
    if (status.st_size > maxBytes)
        ThrowTooLarge(fileName, maxBytes);
    // One byte more than allowed shows a file that grew, or has no size.
    QByteArray bytes(std::min<qsizetype>(maxBytes, status.st_size) + 1, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        if (total == bytes.size())
            bytes.resize(std::min(maxBytes + 1, total * 2));
        ssize_t got =
            ::read(file.get(), bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ThrowFileError("read", fileName, errno);
        if (got == 0)
            break;
        total += got;
        if (total > maxBytes)
            ThrowTooLarge(fileName, maxBytes);
    }
    bytes.truncate(total);
    return bytes;
}

// Not QSaveFile: it would rename a new file over a pipe, a device or a file
// that a rename would change, and its errors lack the texts the boxes show.
void ReplaceWholeFile(const QString& fileName, const QByteArray& bytes) {
    QByteArray target = WrittenPath(QFile::encodeName(fileName), fileName);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    // Replacing a file needs the same leave as truncating it.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        ThrowFileError("create", fileName, errno);
    if (exists && (!S_ISREG(old.st_mode) || !RenameKeepsTheFile(old, target)))
        return WriteInPlace(target, fileName, bytes);
    QByteArray siblingPath;
    FileDescriptor sibling(CreateSibling(target, exists ? &old : nullptr, siblingPath));
    if (sibling.get() < 0) {
        if (exists && BesideIsRefused(errno))
            return WriteInPlace(target, fileName, bytes);
        ThrowFileError("create", fileName, errno);
    }
    auto fail = [&](const char* action) {
        int error = errno;
        ::unlink(siblingPath.constData());
        ThrowFileError(action, fileName, error);
    };
    if (!WriteAll(sibling.get(), bytes.constData(), bytes.size()))
        fail("write");
    if (::fdatasync(sibling.get()) != 0)
        fail("write");
    if (::close(sibling.release()) != 0)
        fail("write");
    if (::rename(siblingPath.constData(), target.constData()) != 0)
        fail("create");
}
