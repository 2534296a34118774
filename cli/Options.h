#pragma once

// Everything tarnwick-probe can be told on its command line, the exporter's
// options included, parsed and checked in one place.

#include "probe/Prober.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cli {

inline constexpr const char* kProgramName = "tarnwick-probe";

// Exit statuses, as fping's, so that scripts can switch on them.
inline constexpr int kAllAnswered = 0;
inline constexpr int kSomeNeverAnswered = 1;
inline constexpr int kSomeUnresolved = 2;
inline constexpr int kBadUsage = 3;
inline constexpr int kSystemFailure = 4;

// Bad input on the command line or in the host file; what() is one line
// naming the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Format { Text, Csv, Json };

// Where the exporter listens: address "" (with family Any) means every
// address; an IPv6 address is kept without its brackets.
struct ListenAddress {
    std::string address;
    probe::Family family = probe::Family::Any;
    uint16_t port = 0;
};

struct Options {
    probe::Options probe;               // count is 0 for --loop and --listen
    std::vector<std::string> arguments; // the hosts named as arguments
    std::optional<std::string> file;    // -f, "-" for standard input
    // The hosts to probe: the arguments, then (after ReadHosts()) the file's.
    std::vector<std::string> hosts;
    bool loop = false;
    bool generate = false; // -g: the arguments are an address block or range
    bool force = false;    // a block past kLargestBlock addresses
    Format format = Format::Text;
    bool quiet = false;
    bool timestamps = false; // each text outcome line starts "[seconds.micros] "
    // At the end: only the lists of hosts that answered and that did not.
    bool aliveList = false;
    bool unreachableList = false;
    bool roundTrips = false;     // -C: each host's round trips on standard error
    bool totals = false;         // --stats: the run's totals on standard error
    uint32_t enoughAnswered = 0; // -x: exit 0 when at least this many answered
    // With one request per host: more for the hosts that did not answer,
    // each waiting 1.5 times as long as the last.
    uint32_t retries = 0;
    bool help = false;
    bool version = false;

    std::optional<ListenAddress> listen;
    std::vector<std::pair<std::string, std::string>> labels; // in the order given
    std::vector<double> buckets; // RTT histogram bounds in seconds, ascending

    bool path = false;
    uint8_t maxTtl = 30;
    uint32_t pathRounds = 0; // per hop; 0 until a signal
    bool numeric = false;    // no names for the hops

    std::optional<std::string> record; // the history file every outcome goes to
};

inline constexpr uint32_t kPathRounds = 10;

// The default histogram bounds: 50 microseconds doubling to about 26 s.
std::vector<double> DefaultBuckets();

// Parses the arguments (argv[0] is the program) with getopt_long; throws
// UsageError. A histogram is kept (probe.histogramBounds) only for --listen.
Options ParseOptions(int argc, char* const argv[]);

// Adds the hosts of options.file, if any, after those named as arguments;
// throws UsageError when the file cannot be read or no host is left.
void ReadHosts(Options& options);

std::string HelpText();
std::string VersionText();

} // namespace cli
