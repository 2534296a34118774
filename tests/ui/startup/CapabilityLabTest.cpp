// The installed program with CAP_NET_RAW as a file capability, started by an
// unprivileged user where only a raw socket lets it ping: it keeps its raw
// socket, gives the capability up before Qt starts and looks for no plugin
// where the caller's environment points.

#include "tests/lab/Lab.h"
#include "tests/lab/Privilege.h"
#include "tests/lab/Process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNobody = "65534";

// A folder of this test's own that every user may enter, removed after.
class OpenFolder {
public:
    OpenFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-cap-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~OpenFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::map<std::string, std::string> ProcessStatus(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(file, line);) {
        auto colon = line.find(':');
        auto value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos && value != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(value);
    }
    return fields;
}

// Whether the process holds a raw ICMP socket of this namespace.
bool HoldsRawSocket(pid_t pid) {
    std::set<std::string> rawInodes;
    std::ifstream table("/proc/net/raw");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int column = 0; column <= 9 && fields >> field; ++column)
            if (column == 9)
                rawInodes.insert(field);
    }
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0 &&
            rawInodes.count(target.substr(8, target.size() - 9)) != 0)
            return true;
    }
    return false;
}

TEST(ProgramWithCapability, GivesItUpBeforeQtAndIgnoresPlantedPluginPaths) {
    TARNWICK_REQUIRE_LAB();
    lab::PingGroupRange closed("1 0"); // nobody may open a datagram socket
    OpenFolder folder;
    const fs::path program = folder.Path() / "tarnwick";
    const fs::path planted = folder.Path() / "planted";
    fs::copy_file(TARNWICK_PROGRAM, program);
    for (const char* kind : {"platforms", "imageformats", "styles"})
        fs::create_directories(planted / kind);
    ASSERT_EQ(lab::RunProgram({"setcap", "cap_net_raw+ep", program.string()}), 0);

    const std::string command =
        "exec " + lab::FindProgram("setpriv") + " --reuid=" + kNobody + " --regid=" + kNobody +
        " --clear-groups env QT_PLUGIN_PATH=" + planted.string() +
        " QT_QPA_PLATFORM_PLUGIN_PATH=" + (planted / "platforms").string() +
        " QT_DEBUG_PLUGINS=1 QT_QPA_PLATFORM=offscreen " + program.string() + " 2>&1";
    lab::ChildOptions options;
    options.CaptureOutput = true;
    lab::Child child({"/bin/sh", "-c", command}, options);

    // Qt tells each folder it searches and each plugin it loads; the window
    // is up once the output has gone quiet after the platform plugin.
    std::string output;
    bool platformLoaded = false;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<std::string> line = child.ReadLine(platformLoaded ? 2s : 10s);
        if (!line)
            break;
        output += *line + "\n";
        platformLoaded |= line->find("libqoffscreen.so\" loaded library") != std::string::npos;
    }
    ASSERT_TRUE(platformLoaded) << output;

    auto status = ProcessStatus(child.Pid());
    EXPECT_EQ(status["Uid"],
              std::string(kNobody) + "\t" + kNobody + "\t" + kNobody + "\t" + kNobody);
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        EXPECT_EQ(status[set], "0000000000000000") << set;
    EXPECT_EQ(status["NoNewPrivs"], "1");
    EXPECT_TRUE(HoldsRawSocket(child.Pid())) << "the window has no raw socket";
    EXPECT_EQ(output.find(planted.string()), std::string::npos) << output;
    EXPECT_EQ(output.find("Exception"), std::string::npos) << output;
    child.Signal(SIGTERM);
    child.Wait();
}

// The same user starts the monitor on a lab host from the command line: its
// core probes through the raw sockets reserved before the capability went,
// and sees the host go down behind a rule on the router and come back.
TEST(ProgramWithCapability, MonitorsALabHostThroughTheSocketsReservedAtStart) {
    TARNWICK_REQUIRE_LAB();
    lab::PingGroupRange closed("1 0");
    OpenFolder folder;
    const fs::path program = folder.Path() / "tarnwick";
    const fs::path home = folder.Path() / "home";
    fs::copy_file(TARNWICK_PROGRAM, program);
    ASSERT_EQ(lab::RunProgram({"setcap", "cap_net_raw+ep", program.string()}), 0);
    fs::create_directories(home / "Quillmere");
    std::ofstream(home / "Quillmere" / "Tarnwick.conf")
        << "[Monitor]\ninterval=200\ntimeout=300\ndownAfter=2\n";
    std::ofstream(folder.Path() / "hosts.txt") << "10.77.2.2\n";
    ASSERT_EQ(lab::RunProgram({"chown", "-R", std::string(kNobody) + ":" + kNobody, home.string()}),
              0);
    const std::string drop = "nft add table ip captest; nft add chain ip captest forward '{ type "
                             "filter hook forward priority -10; }'; nft add rule ip captest "
                             "forward ip daddr 10.77.2.2 icmp type echo-request drop";
    ASSERT_EQ(lab::Run("router", drop), 0);

    const std::string command =
        "exec " + lab::FindProgram("setpriv") + " --reuid=" + kNobody + " --regid=" + kNobody +
        " --clear-groups env HOME=" + home.string() + " XDG_CONFIG_HOME=" + home.string() +
        " QT_QPA_PLATFORM=offscreen " + program.string() + " --monitor " +
        (folder.Path() / "hosts.txt").string() + " 2>&1";
    lab::ChildOptions options;
    options.CaptureOutput = true;
    lab::Child child({"/bin/sh", "-c", command}, options);
    std::string output;
    auto waitFor = [&](const std::string& wanted) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<std::string> line = child.ReadLine(1s);
            if (!line)
                continue;
            output += *line + "\n";
            if (line->find(wanted) != std::string::npos)
                return true;
        }
        return false;
    };
    bool down = waitFor("10.77.2.2 is not answering");
    lab::Run("router", "nft delete table ip captest");
    ASSERT_TRUE(down) << output;
    ASSERT_TRUE(waitFor("10.77.2.2 is answering")) << output;

    auto status = ProcessStatus(child.Pid());
    EXPECT_EQ(status["CapEff"], "0000000000000000");
    EXPECT_TRUE(HoldsRawSocket(child.Pid()));
    EXPECT_EQ(output.find("Cannot start monitoring"), std::string::npos) << output;
    child.Signal(SIGTERM);
    child.Wait();
}

// Without the capability there is no socket to be had: the start-up says
// what lets the program ping, with the command to paste.
TEST(ProgramWithoutCapability, SaysWhatLetsItPing) {
    TARNWICK_REQUIRE_LAB();
    lab::PingGroupRange closed("1 0");
    OpenFolder folder;
    const fs::path program = folder.Path() / "tarnwick";
    fs::copy_file(TARNWICK_PROGRAM, program);
    const std::string command =
        "exec " + lab::FindProgram("setpriv") + " --reuid=" + kNobody + " --regid=" + kNobody +
        " --clear-groups env HOME=" + folder.Path().string() + " QT_QPA_PLATFORM=offscreen " +
        program.string() + " --monitor 2>&1";
    lab::ChildOptions options;
    options.CaptureOutput = true;
    lab::Child child({"/bin/sh", "-c", command}, options);
    std::string output;
    bool hinted = false;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!hinted && std::chrono::steady_clock::now() < deadline) {
        std::optional<std::string> line = child.ReadLine(1s);
        if (!line)
            continue;
        output += *line + "\n";
        hinted = line->find("sudo sysctl -w net.ipv4.ping_group_range=") != std::string::npos;
    }
    EXPECT_TRUE(hinted) << output;
    EXPECT_NE(output.find("Let Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW."),
              std::string::npos)
        << output;
    child.Signal(SIGTERM);
    child.Wait();
}

} // namespace
