// The one host-list reader: the rules of a line, and the files it reads,
// refuses or never waits on.

#include "probe/HostList.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Hosts = std::vector<std::string>;

// The rows cover line ends (LF, CR LF and a lone CR), trimming, comments and the byte order mark.
// A # opens a comment only at the start of a line or after a blank, so "a#b" stays whole while
// "c#d #e" is cut to "c#d".
TEST(HostList, LinesAsTheRulesSay) {
    struct Case {
        std::string bytes;
        Hosts hosts;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"a\n\r\nb", {"a", "b"}},   // LF, then an empty CR LF line
        {"a\r\rb\n\n", {"a", "b"}}, // empty lines of either kind
        {"  a \t\r\n\tb\v\f\n", {"a", "b"}},
        {" \t \n", {}},
        {"# office gear\n127.0.0.1 \n", {"127.0.0.1"}},
        {"# hosts\n  # indented\na#b\n#\n", {"a#b"}},
        {"a # the router\nb\t#tabbed\nc#d #e\n", {"a", "b", "c#d"}},
        {"a\nb\na\n", {"a", "b", "a"}}, // twice named, twice probed
        {"a b\n", {"a b"}},             // blanks inside stay: the name is wrong, not cut
        {"\xEF\xBB\xBF"
         "first\nsecond",
         {"first", "second"}},
        {"\xEF\xBB\xBF", {}},
        {"a\n\xEF\xBB\xBF"
         "b",
         {"a", "\xEF\xBB\xBF"
               "b"}}, // only at the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(probe::ParseHostList(c.bytes), c.hosts);
    }
}

TEST(HostList, ANulIsAnErrorNamingItsLine) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\0", 1), "line 1 holds a NUL byte"},
        {std::string("a\nb\0c\nd", 7), "line 2 holds a NUL byte"},
        {std::string("a\r\n\r\n# x\r\nb\0", 12), "line 4 holds a NUL byte"},
        {std::string("a\rb\rc \0", 7), "line 3 holds a NUL byte"},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            probe::ParseHostList(bytes);
            ADD_FAILURE() << "accepted " << testing::PrintToString(bytes);
        } catch (const probe::HostListError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Gives each test a folder of its own files, made before it and removed with all its contents
// after it.
class HostListFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = std::filesystem::temp_directory_path() /
                 ("tarnwick-hostlist-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = folder / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is handed out. Binary mode keeps CR and LF as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Turns a refusal into its message and success into "accepted", so that one comparison checks
    // both that the reader threw and why.
    static std::string Refusal(const std::string& path, probe::HostSource source) {
        try {
            probe::ReadHostList(path, source);
        } catch (const probe::HostListError& error) {
            return error.what();
        }
        return "accepted";
    }

    std::filesystem::path folder;
};

TEST_F(HostListFile, ReadsARegularFileOfEitherSource) {
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows: "\xBF127" would be read as one escape.
    std::string path = Write("hosts", "\xEF\xBB\xBF"
                                      "127.0.0.1\r\n::1 # loopback\r\n");
    for (probe::HostSource source : {probe::HostSource::RegularFile, probe::HostSource::FileOrPipe})
        EXPECT_EQ(probe::ReadHostList(path, source), (Hosts{"127.0.0.1", "::1"}));
}

// A FIFO nobody writes to would hold open() until a writer came: it is
// refused at once, and a device is never read.
TEST_F(HostListFile, ARegularFileOnlyReadingRefusesTheRestAtOnce) {
    std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Refusal(fifo, probe::HostSource::RegularFile), "not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Refusal("/dev/zero", probe::HostSource::RegularFile), "not a regular file");
    EXPECT_EQ(Refusal(folder, probe::HostSource::RegularFile), "not a regular file");
    // A folder is refused for either source, but the message names what that source would have
    // taken.
    EXPECT_EQ(Refusal(folder, probe::HostSource::FileOrPipe), "neither a regular file nor a pipe");
    EXPECT_EQ(Refusal(folder / "missing", probe::HostSource::RegularFile),
              "No such file or directory");
}

TEST_F(HostListFile, RefusesAFileLargerThanTheLimit) {
    std::string large = Write("large", "");
    // Growing the file by resizing fills it with zero bytes without writing them out. One byte
    // over the limit is refused for its size; at exactly the limit the file is read and fails on
    // its first zero byte instead, which shows that the limit itself is allowed.
    std::filesystem::resize_file(large, probe::kHostListLimit + 1);
    EXPECT_EQ(Refusal(large, probe::HostSource::RegularFile), "larger than 32 MiB");
    std::filesystem::resize_file(large, probe::kHostListLimit);
    EXPECT_EQ(Refusal(large, probe::HostSource::RegularFile), "line 1 holds a NUL byte");
}

} // namespace
