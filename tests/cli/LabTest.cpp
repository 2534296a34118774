// The command in the lab: names from the lab's own hosts file, hosts that
// never answer or answer with an ICMP error, and a process without ICMP
// privilege, with the exit status of each.

#include "tests/lab/Lab.h"
#include "tests/cli/Command.h"
#include "tests/cli/OutputLines.h"
#include "tests/lab/Privilege.h"
#include "tests/lab/Process.h"
#include "tests/lab/Topology.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

namespace {

namespace address = lab::address;
using clitest::Result;
using clitest::Shown;
using nlohmann::json;

// Each host's outcomes and summary, by host as written.
struct Report {
    std::map<std::string, std::vector<json>> outcomes;
    std::map<std::string, json> summaries;
};

Report Read(const std::string& out) {
    Report report;
    for (json& object : clitest::JsonLines(out)) {
        if (object["type"] == "summary")
            report.summaries[object["host"]] = object;
        else
            report.outcomes[object["host"]].push_back(object);
    }
    return report;
}

Result Probe(std::vector<std::string> hosts) {
    std::vector<std::string> arguments{"-o", "json", "-t", "300"};
    arguments.insert(arguments.end(), hosts.begin(), hosts.end());
    return clitest::RunProbe(arguments);
}

TEST(Lab, ExitStatusSaysWhetherEveryHostAnswered) {
    TARNWICK_REQUIRE_LAB();
    struct Case {
        std::vector<std::string> hosts;
        int status;
    };
    const Case cases[] = {
        {{address::kServer, "server", "localhost"}, 0},
        {{address::kServer, address::kDropped}, 1},
        {{address::kServer, address::kHostUnreachable}, 1},
        {{address::kServer, "no-such-host.invalid"}, 2},
        {{address::kDropped, "no-such-host.invalid"}, 2},
    };
    for (const Case& c : cases) {
        Result result = Probe(c.hosts);
        EXPECT_EQ(result.status, c.status) << Shown(result);
    }
}

// Every kind of outcome in one run, none stopping the others.
TEST(Lab, EachOutcomeOfOneRunInJson) {
    TARNWICK_REQUIRE_LAB();
    Result result = Probe(
        {"server", address::kDropped, address::kHostUnreachable, "no-such-host.invalid", "::1"});
    ASSERT_EQ(result.status, 2) << Shown(result);
    Report report = Read(result.out);

    const json& reply = report.outcomes["server"].at(0);
    EXPECT_EQ(reply["type"], "reply");
    EXPECT_EQ(reply["address"], address::kServer);
    EXPECT_EQ(reply["from"], address::kServer);
    EXPECT_EQ(report.summaries["server"]["received"], 1);

    const json& timeout = report.outcomes[address::kDropped].at(0);
    EXPECT_EQ(timeout["type"], "timeout");
    EXPECT_EQ(timeout["status"], 11010);
    EXPECT_DOUBLE_EQ(report.summaries[address::kDropped]["loss_percent"].get<double>(), 100.0);

    const json& error = report.outcomes[address::kHostUnreachable].at(0);
    EXPECT_EQ(error["type"], "error");
    EXPECT_EQ(error["address"], address::kHostUnreachable);
    EXPECT_EQ(error["from"], address::kRouter);
    EXPECT_EQ(error["status"], 11003);
    EXPECT_EQ(error["status_text"], "Destination host unreachable");

    const json& unresolved = report.outcomes["no-such-host.invalid"].at(0);
    EXPECT_EQ(unresolved["type"], "unresolved");
    EXPECT_TRUE(unresolved["address"].is_null());
    EXPECT_EQ(report.summaries["no-such-host.invalid"]["sent"], 0);

    EXPECT_EQ(report.outcomes["::1"].at(0)["type"], "reply");
    EXPECT_EQ(report.summaries.size(), 5u);
}

// The responder answers one host late and another twice; a second request
// keeps the run going until the late answer is in.
TEST(Lab, LateAndDuplicateRepliesAreOutcomesOfTheirOwn) {
    TARNWICK_REQUIRE_LAB();
    Result result = clitest::RunProbe({"-o", "json", "-c", "2", "-i", "900", "-t", "300",
                                       address::kLateReply, address::kDuplicateReply});
    Report report = Read(result.out);
    auto types = [&report](const std::string& host) {
        std::multiset<std::string> kinds;
        for (const json& outcome : report.outcomes[host])
            kinds.insert(outcome["type"].get<std::string>());
        return kinds;
    };
    EXPECT_EQ(result.status, 1) << Shown(result); // the late host never answered in time
    EXPECT_EQ(types(address::kLateReply).count("late"), 1u) << result.out;
    EXPECT_EQ(types(address::kLateReply).count("timeout"), 2u) << result.out;
    EXPECT_EQ(report.summaries[address::kLateReply]["late"], 1);
    EXPECT_EQ(types(address::kDuplicateReply).count("reply"), 2u) << result.out;
    EXPECT_GE(types(address::kDuplicateReply).count("duplicate"), 1u) << result.out;
    EXPECT_GE(report.summaries[address::kDuplicateReply]["duplicates"].get<int>(), 1);
}

TEST(Lab, TextNamesWhoSentTheError) {
    TARNWICK_REQUIRE_LAB();
    Result result = clitest::RunProbe({"-t", "300", address::kPortUnreachable});
    EXPECT_EQ(result.status, 1) << Shown(result);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              std::string(address::kPortUnreachable) +
                  ": seq=0 Destination port unreachable from " + address::kRouter);
}

// Where neither a datagram nor a raw socket may be opened: the window's
// hint, and the system-failure status, before anything is sent.
TEST(Lab, WithoutIcmpPrivilegeTheHintAndStatus4) {
    TARNWICK_REQUIRE_LAB();
    std::string setpriv = lab::FindProgram("setpriv");
    if (setpriv.empty())
        GTEST_SKIP() << "setpriv is not installed (package util-linux)";
    // A copy that nobody may run, wherever the build lies.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarnwick-cli-lab-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / "tarnwick-probe";
    std::filesystem::copy_file(clitest::ProbeCommand(), copy);
    ::chmod(folder.c_str(), 0755);
    ::chmod(copy.c_str(), 0755);

    lab::PingGroupRange closed("1 0");
    Result result = clitest::Command({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                      "--inh-caps=-all", "--bounding-set=-all", copy.string(),
                                      address::kServer})
                        .Finish();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(result.status, 4) << Shown(result);
    EXPECT_NE(result.err.find("\nLet Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW.\n"
                              "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

// A host file replaced by a FIFO that nobody writes to: the exporter's
// reload says why at once and keeps probing its hosts, and the next reload
// of a regular file goes through, so nothing was left waiting for a writer.
TEST(Lab, ExporterReloadRefusesAFifoAtOnceAndKeepsItsHosts) {
    TARNWICK_REQUIRE_LAB();
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarnwick-reload-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / "hosts";
    std::ofstream(file) << "server\n";
    lab::Child exporter({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", clitest::ProbeCommand(),
                         "--listen", "127.0.0.1:9376", "--file", file.string(), "--interval", "100",
                         "--format", "json"},
                        {.NetworkNamespace = {}, .CaptureOutput = true});
    // The next line that is no outcome of host, within a bounded wait.
    auto nextOther = [&exporter](const std::string& host) -> std::string {
        for (int lines = 0; lines < 200; ++lines) {
            std::optional<std::string> line = exporter.ReadLine(std::chrono::seconds(5));
            if (!line)
                return "no line in time";
            if (line->find("\"host\":\"" + host + "\"") == std::string::npos)
                return *line;
        }
        return "only outcomes of " + host;
    };
    auto nextOutcomeHost = [&exporter]() -> std::string {
        for (int lines = 0; lines < 20; ++lines) {
            std::optional<std::string> line = exporter.ReadLine(std::chrono::seconds(5));
            if (!line)
                return "no line in time";
            if (!line->starts_with("{"))
                continue;
            return json::parse(*line).value("host", "?");
        }
        return "no outcome";
    };
    ASSERT_EQ(nextOutcomeHost(), "server");

    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    exporter.Signal(SIGHUP);
    EXPECT_EQ(nextOther("server"), "tarnwick-probe: SIGHUP: --file: '" + file.string() +
                                       "': not a regular file; the hosts stay as they were");
    EXPECT_EQ(nextOutcomeHost(), "server");

    std::filesystem::remove(file);
    std::ofstream(file) << "near\n";
    exporter.Signal(SIGHUP);
    EXPECT_EQ(nextOther("server"),
              "tarnwick-probe: SIGHUP: " + file.string() + " read again, 1 host");
    // Its status is the new list's: a host that has not answered yet would
    // make it 1. A reply to server may still be on its way.
    std::string host = nextOutcomeHost();
    for (int outcomes = 0; host == "server" && outcomes < 20; ++outcomes)
        host = nextOutcomeHost();
    EXPECT_EQ(host, "near");
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.Wait(), 0);
    std::filesystem::remove_all(folder);
}

} // namespace
