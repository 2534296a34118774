#include "probe/HostList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace probe {
namespace {

constexpr std::string_view kBlanks = " \t\v\f";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The name on a line: blanks and a comment after a blank cut off.
std::string_view NameOn(std::string_view line) {
    size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || line[first] == '#')
        return {};
    line.remove_prefix(first);
    for (size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1))
        if (kBlanks.find(line[at - 1]) != std::string_view::npos) {
            line = line.substr(0, at);
            break;
        }
    return line.substr(0, line.find_last_not_of(kBlanks) + 1);
}

// Where the first line ends: its CR, LF or NUL. One pass over the bytes,
// where find_first_of would search the three for every byte.
size_t LineEnd(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); ++at)
        if (bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\0')
            return at;
    return std::string_view::npos;
}

[[noreturn]] void Fail(const std::string& why) {
    throw HostListError(why);
}

[[noreturn]] void FailWithErrno() {
    Fail(std::strerror(errno));
}

// expected: the file's size where it has one, so that a large list is not
// copied and its pages touched again as the text grows.
std::string ReadToEnd(int fd, off_t expected = 0) {
    std::string bytes;
    bytes.reserve(std::min(static_cast<size_t>(std::max<off_t>(expected, 0)), kHostListLimit));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            FailWithErrno();
        if (got == 0)
            return bytes;
        if (bytes.size() + size_t(got) > kHostListLimit)
            Fail("larger than 32 MiB");
        bytes.append(buffer, size_t(got));
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd) {
        if (fd_ < 0)
            FailWithErrno();
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool IsPipe(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

} // namespace

std::vector<std::string> ParseHostList(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark))
        bytes.remove_prefix(kByteOrderMark.size());
    // Room for a host a line at once: grown by doubling, a large list would
    // touch twice its pages and move every name. At most four times the
    // text, so that lines of blanks or comments reserve little; a list of
    // very short names grows the rest of the way.
    std::vector<std::string> hosts;
    hosts.reserve(std::min(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1,
                           bytes.size() * 4 / sizeof(std::string) + 1));
    for (size_t line = 1; !bytes.empty(); ++line) {
        size_t end = LineEnd(bytes);
        if (end != std::string_view::npos && bytes[end] == '\0')
            Fail("line " + std::to_string(line) + " holds a NUL byte");
        std::string_view host = NameOn(bytes.substr(0, end));
        if (!host.empty())
            hosts.emplace_back(host);
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    if (hosts.size() < hosts.capacity() / 2)
        hosts.shrink_to_fit(); // mostly blanks or comments
    return hosts;
}

std::vector<std::string> ReadHostList(const std::string& path, HostSource source) {
    // A pipe given to a one-off run is read as it comes, as the user meant;
    // anything else is opened without waiting for a writer or a device.
    bool pipe = source == HostSource::FileOrPipe && IsPipe(path);
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK)));
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0)
        FailWithErrno();
    if (S_ISFIFO(status.st_mode) && pipe)
        return ParseHostList(ReadToEnd(file.fd()));
    if (!S_ISREG(status.st_mode))
        Fail(source == HostSource::RegularFile ? "not a regular file"
                                               : "neither a regular file nor a pipe");
    if (status.st_size > off_t(kHostListLimit))
        Fail("larger than 32 MiB");
    return ParseHostList(ReadToEnd(file.fd(), status.st_size));
}

std::vector<std::string> ReadHostList(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        FailWithErrno();
    // A terminal is fine: the user types the hosts.
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !::isatty(fd))
        Fail("neither a regular file nor a pipe");
    return ParseHostList(ReadToEnd(fd));
}

} // namespace probe
