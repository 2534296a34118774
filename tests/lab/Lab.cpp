#include "tests/lab/Lab.h"

#include "tests/lab/LabSetup.h"
#include "tests/lab/Namespace.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lab {
namespace {

constexpr const char* kRequiredVariable = "TARNWICK_LAB_REQUIRED";

bool active = false;
std::string inactiveReason = "the lab is not set up: lab::Main did not run";

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t innerPid = 0;

void OnStopSignal(int signal) {
    stopSignal = signal;
    if (innerPid > 0)
        ::kill(innerPid, signal);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool InsideLab() {
    return !NamespaceName("client").empty() &&
           SameFile(NamespacePath("client"), "/proc/self/ns/net");
}

// Inside the lab, the /etc files that decide where names are looked up must
// be the lab's own, or a lookup could leave the machine.
std::optional<std::string> ForeignEtcFile() {
    for (const char* file : {"/etc/hosts", "/etc/nsswitch.conf", "/etc/resolv.conf"}) {
        std::ifstream text(file);
        std::string first;
        if (!std::getline(text, first) || first != setup::kEtcMarker)
            return std::string(file) + " is not the lab's own";
    }
    return std::nullopt;
}

std::optional<std::string> WhyNoLab() {
    if (::geteuid() != 0)
        return "needs root";
    if (FindProgram("ip").empty())
        return "ip not found (iproute2)";
    if (FindProgram("nft").empty())
        return "nft not found (nftables)";
    for (const char* program : {"vde_switch", "wirefilter"})
        if (FindProgram(program).empty())
            return std::string(program) + " not found (vde2)";
    if (FindProgram("ping").empty())
        return "ping not found (iputils-ping)";
    // A name service cache outside the lab would answer the lab's lookups.
    if (std::filesystem::exists("/run/nscd/socket"))
        return "nscd is running";
    return std::nullopt;
}

int RunWithoutLab(const std::function<int()>& runTests, const std::string& reason) {
    inactiveReason = reason;
    std::cerr << "lab: not active: " << reason << "\n";
    const char* required = std::getenv(kRequiredVariable);
    if (required != nullptr && std::string(required) == "1") {
        std::cerr << "lab: " << kRequiredVariable << "=1, so this is a failure\n";
        return 1;
    }
    int status = runTests();
    return status == 0 ? kSkippedStatus : status;
}

int RunInside(const std::string& prefix, char** argv) {
    std::vector<std::string> arguments = {"ip", "netns", "exec",
                                          setup::NamespaceName(prefix, "client"),
                                          std::filesystem::read_symlink("/proc/self/exe")};
    for (char** argument = argv + 1; *argument != nullptr; ++argument)
        arguments.emplace_back(*argument);
    Child inner(arguments);
    innerPid = inner.Pid();
    if (stopSignal != 0)
        inner.Signal(stopSignal);
    int status = inner.Wait();
    innerPid = 0;
    return status;
}

int RunInNewLab(char** argv, const std::function<int()>& runTests) {
    CatchStopSignals();
    setup::SweepDeadLabs();
    const std::string prefix = setup::PrefixFor(::getpid());
    ::setenv(setup::kPrefixVariable, prefix.c_str(), 1);
    std::optional<int> status;
    std::string failure;
    try {
        setup::Build(prefix);
        auto responder = setup::StartResponder(prefix);
        if (stopSignal == 0)
            status = RunInside(prefix, argv);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    setup::Remove(prefix);
    ::unsetenv(setup::kPrefixVariable);
    if (stopSignal != 0 && !status)
        return 128 + stopSignal;
    if (!status)
        return RunWithoutLab(runTests, "could not build the lab: " + failure);
    return *status;
}

} // namespace

bool Active() {
    return active;
}

const std::string& InactiveReason() {
    return inactiveReason;
}

int Run(const std::string& host, const std::string& command) {
    if (!active) {
        std::cerr << "lab: cannot run \"" << command << "\" on " << host << ": " << inactiveReason
                  << "\n";
        return -1;
    }
    return RunProgram({"ip", "netns", "exec", NamespaceName(host), "/bin/sh", "-c", command});
}

int Main(int /*argc*/, char** argv, const std::function<int()>& runTests) {
    if (InsideLab()) {
        if (auto foreign = ForeignEtcFile())
            return RunWithoutLab(runTests, *foreign);
        active = true;
        inactiveReason.clear();
        return runTests();
    }
    if (auto reason = WhyNoLab())
        return RunWithoutLab(runTests, *reason);
    return RunInNewLab(argv, runTests);
}

} // namespace lab
