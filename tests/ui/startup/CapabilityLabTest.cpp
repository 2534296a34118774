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

} // namespace
