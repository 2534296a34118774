#include "cli/HostFile.h"

#include "cli/Options.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

constexpr std::string_view kBlanks = " \t\v\f";

std::string_view Trimmed(std::string_view line) {
    size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw UsageError("--file: '" + path + "': " + why);
}

// Closes the descriptor it was given, unless that is standard input.
class Input {
public:
    explicit Input(const std::string& path)
        : path_(path)
        , fd_(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            Refuse(path, std::strerror(errno));
    }
    ~Input() {
        if (fd_ != STDIN_FILENO)
            ::close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // A terminal on standard input is fine: the user types the hosts.
    void CheckKind() const {
        struct stat status {};
        if (::fstat(fd_, &status) != 0)
            Refuse(path_, std::strerror(errno));
        bool fine = S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) ||
                    (fd_ == STDIN_FILENO && ::isatty(fd_));
        if (!fine)
            Refuse(path_, "neither a regular file nor a pipe");
    }

    std::string ReadAll() const {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                Refuse(path_, std::strerror(errno));
            if (got == 0)
                return bytes;
            if (bytes.size() + size_t(got) > kHostFileLimit)
                Refuse(path_, "larger than 32 MiB");
            bytes.append(buffer, size_t(got));
        }
    }

private:
    std::string path_;
    int fd_;
};

} // namespace

std::vector<std::string> ParseHostList(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<std::string> hosts;
    while (!bytes.empty()) {
        size_t end = bytes.find_first_of("\r\n");
        std::string_view host = Trimmed(bytes.substr(0, end));
        if (!host.empty() && host.front() != '#')
            hosts.emplace_back(host);
        if (end == std::string_view::npos)
            break;
        size_t next = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
        bytes.remove_prefix(next);
    }
    return hosts;
}

std::vector<std::string> ReadHostFile(const std::string& path) {
    Input input(path);
    input.CheckKind();
    return ParseHostList(input.ReadAll());
}

} // namespace cli
