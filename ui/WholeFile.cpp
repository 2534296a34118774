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

// Saving through a symbolic link replaces what it points to, not the link.
QByteArray ReplacedPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved) == nullptr)
        return path;
    return resolved;
}

// A new file in the target's directory, with the permissions of the file it
// replaces (or the usual ones for a new file) so that the rename keeps them.
// Until it has them, only its owner may open it.
int CreateSibling(const QByteArray& target, const struct stat* replaced, QByteArray& siblingPath) {
    qsizetype slash = target.lastIndexOf('/');
    QByteArray directory = slash < 0 ? QByteArray() : target.left(slash + 1);
    QByteArray name = target.mid(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        siblingPath = directory + '.' + name + '.' +
                      QByteArray::number(QRandomGenerator::global()->generate(), 36);
        int fd = ::open(siblingPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        replaced ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0 && replaced && ::fchmod(fd, replaced->st_mode & 07777) != 0) {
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

// Truncates and writes the file itself: for what is no regular file (a
// device, a pipe), and where no new file can go beside it. A pipe without a
// reader is an error, not a wait.
void WriteInPlace(const QByteArray& target, const QString& fileName, const QByteArray& bytes) {
    FileDescriptor file(::open(target.constData(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        ThrowFileError("create", fileName, errno);
    if (!MakeBlocking(file.get()))
        ThrowFileError("write", fileName, errno);
    if (!WriteAll(file.get(), bytes.constData(), bytes.size()))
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
    // Opened without waiting, so that a pipe nobody writes to reads as empty.
    FileDescriptor file(
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        ThrowFileError("open", fileName, errno);
    if (!MakeBlocking(file.get()))
        ThrowFileError("read", fileName, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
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

void ReplaceWholeFile(const QString& fileName, const QByteArray& bytes) {
    QByteArray target = ReplacedPath(QFile::encodeName(fileName));
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    // Replacing a file needs the same leave as truncating it.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        ThrowFileError("create", fileName, errno);
    if (exists && !S_ISREG(old.st_mode))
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
