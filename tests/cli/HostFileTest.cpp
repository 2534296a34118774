// The command's host files: what it reads, and how it names what it refuses.

#include "cli/HostFile.h"
#include "cli/Options.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Hosts = std::vector<std::string>;

// Gives each test an empty folder of its own and removes it afterwards. The process id in the name
// keeps test processes running at the same time out of each other's files.
class HostFileOnDisk : public testing::Test {
protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("tarnwick-cli-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Binary mode keeps CR LF as given. The temporary stream is closed at the end of its
    // statement, so the bytes are in the file before the path is returned.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Turns the refusal into its message so that tests can compare text; "accepted" matches no
    // expected message, and an exception of another type still fails the test.
    static std::string Refusal(const std::string& path) {
        try {
            cli::ReadHostFile(path, probe::HostSource::FileOrPipe);
        } catch (const cli::UsageError& error) {
            return error.what();
        }
        return "accepted";
    }

    std::filesystem::path folder;
};

TEST_F(HostFileOnDisk, ReadsARegularFileAndAPipe) {
    EXPECT_EQ(
        cli::ReadHostFile(Write("hosts", "127.0.0.1\r\n::1\r\n"), probe::HostSource::FileOrPipe),
        (Hosts{"127.0.0.1", "::1"}));

    std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread while ReadHostFile reads here.
    std::thread writer([&fifo] { std::ofstream(fifo) << "a\nb\n"; });
    EXPECT_EQ(cli::ReadHostFile(fifo, probe::HostSource::FileOrPipe), (Hosts{"a", "b"}));
    writer.join();
}

TEST_F(HostFileOnDisk, RefusesWhatIsNoReadableFileOrPipe) {
    std::string missing = folder / "missing";
    EXPECT_EQ(Refusal(missing), "--file: '" + missing + "': No such file or directory");
    EXPECT_EQ(Refusal(folder),
              "--file: '" + folder.string() + "': neither a regular file nor a pipe");
    EXPECT_EQ(Refusal("/dev/null"), "--file: '/dev/null': neither a regular file nor a pipe");

    std::string unreadable = Write("unreadable", "a\n");
    ::chmod(unreadable.c_str(), 0);
    // Root reads a file whatever its mode, so the refusal can be expected only of other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(Refusal(unreadable), "--file: '" + unreadable + "': Permission denied");
    }

    std::string large = folder / "large";
    // One byte over the limit, reached by extending an empty file instead of writing the contents
    // out.
    std::filesystem::resize_file(Write("large", ""), probe::kHostListLimit + 1);
    EXPECT_EQ(Refusal(large), "--file: '" + large + "': larger than 32 MiB");
}

TEST(HostFile, FileHostsFollowTheArguments) {
    std::string path = std::filesystem::temp_directory_path() /
                       ("tarnwick-cli-empty-" + std::to_string(::getpid()));
    std::ofstream(path) << "# nothing\n";
    cli::Options options;
    options.file = path;
    // A file of comments adds no host and no argument names one, so the list is empty and refused.
    EXPECT_THROW(cli::ReadHosts(options), cli::UsageError);
    options.arguments = options.hosts = {"x"};
    std::ofstream(path) << "y\n";
    cli::ReadHosts(options);
    EXPECT_EQ(options.hosts, (Hosts{"x", "y"}));
    EXPECT_EQ(options.arguments, (Hosts{"x"})); // for a rereading of the file
    std::filesystem::remove(path);
}

} // namespace
