// Giving up privilege, tried in child processes so that this one keeps its
// own. Needs root, which stands in for a capability-holding program.

#include "engine/Privilege.h"
#include "engine/Exception.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Any id but 0 would serve: the set-uid test needs a real user who is not root, so that a leftover
// 0 shows.
constexpr uid_t kNobody = 65534;

// The value of a field of /proc/self/status ("CapEff", "NoNewPrivs").
std::string StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    // The match is anchored at the line's start and includes the colon, so a longer field name
    // cannot pass for a shorter one. For "CapEff:" followed by a tab, the search for the value
    // starts at index 7, just past the colon, and skips the tab.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    // A missing field gives an empty string, which equals none of the expected values, so the
    // check fails instead of passing unseen.
    return "";
}

// Runs body in a child process; its failures come back as the text it wrote.
std::string InChild(void (*body)(std::string& failures)) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::string failures;
        // An exception must not leave the child's branch: it would unwind into the child's copy of
        // the test runner. It is turned into a line of the report instead.
        try {
            body(failures);
        } catch (const std::exception& error) {
            failures += std::string("raised: ") + error.what() + "\n";
        }
        (void)!::write(pipe[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string failures;
    char buffer[512];
    // Reading ends when the last write end closes, which is why the parent closes its own first.
    // Draining the pipe before waitpid keeps a long report from blocking the child on a full pipe.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        failures.append(buffer, static_cast<size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed may have written nothing, which would look like success without this
    // line.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failures += "child ended abnormally\n";
    return failures;
}

// Notes a failure as text and carries on, because a gtest expectation that failed in the child
// would not reach the parent's results.
void Check(std::string& failures, bool condition, const std::string& what) {
    if (!condition)
        failures += what + "\n";
}

// Sets the engine's own account of the drop against the kernel's: the capability sets in /proc,
// then an actual attempt at what the capability allowed.
void CheckNothingLeft(std::string& failures) {
    Check(failures, !platform::ProcessIsPrivileged(), "still privileged");
    Check(failures, platform::CapabilitiesDropped(), "drop not recorded");
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        Check(failures, StatusField(set) == "0000000000000000",
              std::string(set) + " is " + StatusField(set));
    Check(failures, StatusField("NoNewPrivs") == "1", "no-new-privileges not set");
    int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    // The error must be EPERM, so that a socket failing for some other reason, such as a lack of
    // descriptors, does not count as proof.
    Check(failures, fd < 0 && errno == EPERM, "a raw socket still opens");
}

class Privilege : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
    }
};

TEST_F(Privilege, RootGivesUpEveryCapabilityForGood) {
    EXPECT_EQ(InChild([](std::string& failures) {
                  Check(failures, platform::ProcessIsPrivileged(), "root not seen as privileged");
                  platform::DropCapabilities();
                  CheckNothingLeft(failures);
                  // Root without capabilities is still user 0; here the real user is root already,
                  // so there is no other identity to return to.
                  Check(failures, ::getuid() == 0 && ::geteuid() == 0, "identity changed");
              }),
              "");
}

TEST_F(Privilege, SetUidReturnsToTheRealUser) {
    EXPECT_EQ(InChild([](std::string& failures) {
                  // As a set-uid root program started by nobody runs.
                  if (::setresuid(kNobody, 0, 0) != 0)
                      return Check(failures, false, "setresuid");
                  Check(failures, platform::ProcessIsPrivileged(), "set-uid not seen");
                  platform::DropCapabilities();
                  CheckNothingLeft(failures);
                  uid_t real, effective, saved;
                  ::getresuid(&real, &effective, &saved);
                  // The saved id counts as much as the other two: if it stayed 0, the process
                  // could switch its effective id back to root.
                  Check(failures, real == kNobody && effective == kNobody && saved == kNobody,
                        "still set-uid");
              }),
              "");
}

TEST_F(Privilege, RefusesWhileAnotherThreadWouldKeepIt) {
    EXPECT_EQ(InChild([](std::string& failures) {
                  // Linux keeps capabilities per thread, so this one would hold on to its own. It
                  // sleeps until the child exits, and is detached because a join would never
                  // return and destroying a joinable thread ends the process.
                  std::thread other([] { ::pause(); });
                  other.detach();
                  try {
                      platform::DropCapabilities();
                      // Reached only if the drop returned instead of throwing.
                      Check(failures, false, "dropped with a second thread running");
                  } catch (const Exception&) {
                  }
                  Check(failures, !platform::CapabilitiesDropped(), "drop recorded");
              }),
              "");
}

TEST_F(Privilege, PrivilegedProcessForgetsLoadPaths) {
    EXPECT_EQ(InChild([](std::string& failures) {
                  for (const char* name : platform::LoadPathVariables())
                      ::setenv(name, "/tmp/planted", 1);
                  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
                  platform::IgnoreLoadPathsWhenPrivileged();
                  // Named outright as well as through the list, since the loop below would pass on
                  // an empty list.
                  Check(failures, std::getenv("QT_PLUGIN_PATH") == nullptr, "QT_PLUGIN_PATH kept");
                  for (const char* name : platform::LoadPathVariables())
                      Check(failures, std::getenv(name) == nullptr, std::string(name) + " kept");
                  Check(failures, std::getenv("QT_QPA_PLATFORM") != nullptr,
                        "a plugin name was dropped");
              }),
              "");
}

TEST_F(Privilege, UnprivilegedProcessKeepsLoadPaths) {
    EXPECT_EQ(InChild([](std::string& failures) {
                  ::setenv("QT_PLUGIN_PATH", "/tmp/mine", 1);
                  // The drop has to come first: the test starts as root, and the same call would
                  // otherwise clear the variable, as the test before this one expects.
                  platform::DropCapabilities();
                  platform::IgnoreLoadPathsWhenPrivileged();
                  Check(failures, std::getenv("QT_PLUGIN_PATH") != nullptr,
                        "an unprivileged user's own path was dropped");
              }),
              "");
}

} // namespace
