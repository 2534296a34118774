#include "cli/Options.h"

#include "cli/HostFile.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <getopt.h>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>

namespace cli {
namespace {

// Long-only options, as getopt_long values beyond every character.
enum LongOnly : int {
    kTtl = 256,
    kDontFragment,
    kVersion,
    kHelp,
    kListen,
    kLabel,
    kBuckets,
    kDownAfter,
    kPath,
    kMaxTtl,
};

constexpr option kLongOptions[] = {
    {"file", required_argument, nullptr, 'f'},
    {"count", required_argument, nullptr, 'c'},
    {"loop", no_argument, nullptr, 'l'},
    {"interval", required_argument, nullptr, 'i'},
    {"timeout", required_argument, nullptr, 't'},
    {"rate", required_argument, nullptr, 'r'},
    {"size", required_argument, nullptr, 's'},
    {"ttl", required_argument, nullptr, kTtl},
    {"df", no_argument, nullptr, kDontFragment},
    {"format", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelp},
    {"listen", required_argument, nullptr, kListen},
    {"label", required_argument, nullptr, kLabel},
    {"buckets", required_argument, nullptr, kBuckets},
    {"down-after", required_argument, nullptr, kDownAfter},
    {"path", no_argument, nullptr, kPath},
    {"max-ttl", required_argument, nullptr, kMaxTtl},
    {"numeric", no_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

// A leading ':' makes getopt report a missing value as ':' and print nothing.
constexpr const char* kShortOptions = ":f:c:li:t:r:s:o:qn46";

// The largest payload that fits an IPv4 datagram (65,535 - 20 - 8).
constexpr uint64_t kLargestSize = 65507;
constexpr uint64_t kLongestMillis = 86'400'000; // a day

std::string OptionName(int value) {
    for (const option& entry : kLongOptions)
        if (entry.name != nullptr && entry.val == value)
            return std::string("--") + entry.name;
    return std::string("-") + char(value);
}

uint64_t WholeNumber(int option, std::string_view text, uint64_t lowest, uint64_t highest) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest)
        throw UsageError(OptionName(option) + ": '" + std::string(text) +
                         "' is not a whole number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest));
    return value;
}

Format ParseFormat(std::string_view text) {
    if (text == "text")
        return Format::Text;
    if (text == "csv")
        return Format::Csv;
    if (text == "json")
        return Format::Json;
    throw UsageError("--format: '" + std::string(text) + "' is none of text, csv, json");
}

uint16_t ParsePort(std::string_view text) {
    return uint16_t(WholeNumber(kListen, text, 1, 65535));
}

ListenAddress ParseListen(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        throw UsageError("--listen: '" + std::string(text) + "' is not [ADDR]:PORT");
    std::string address(text.substr(0, colon));
    ListenAddress listen;
    listen.port = ParsePort(text.substr(colon + 1));
    if (address.empty())
        return listen;
    in6_addr bytes{};
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        listen.address = address.substr(1, address.size() - 2);
        listen.family = probe::Family::IPv6;
        if (::inet_pton(AF_INET6, listen.address.c_str(), &bytes) == 1)
            return listen;
    } else if (::inet_pton(AF_INET, address.c_str(), &bytes) == 1) {
        listen.address = address;
        listen.family = probe::Family::IPv4;
        return listen;
    }
    throw UsageError("--listen: '" + address +
                     "' is neither an IPv4 address nor a bracketed IPv6 address");
}

bool IsLabelName(std::string_view name) {
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (name.empty() || !letter(name.front()))
        return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

// The exporter's own labels, and Prometheus's reserved "__" prefix.
void CheckLabelName(const std::string& name) {
    static const std::set<std::string, std::less<>> taken = {
        "host", "address", "family", "status", "reason", "le", "version"};
    if (!IsLabelName(name))
        throw UsageError("--label: '" + name + "' is no label name ([a-zA-Z_][a-zA-Z0-9_]*)");
    if (name.starts_with("__"))
        throw UsageError("--label: '" + name + "': names beginning with \"__\" are reserved");
    if (taken.contains(name))
        throw UsageError("--label: '" + name + "' is a label of the exporter's own");
}

void AddLabel(Options& options, std::string_view text) {
    size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        throw UsageError("--label: '" + std::string(text) + "' is not NAME=VALUE");
    std::string name(text.substr(0, equals));
    CheckLabelName(name);
    for (const auto& label : options.labels)
        if (label.first == name)
            throw UsageError("--label: '" + name + "' is given twice");
    options.labels.emplace_back(name, text.substr(equals + 1));
}

double Seconds(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw UsageError("--buckets: '" + std::string(text) + "' is not a number of seconds");
    return value;
}

std::vector<double> ParseBuckets(std::string_view text) {
    std::vector<double> buckets;
    for (;;) {
        size_t comma = text.find(',');
        buckets.push_back(Seconds(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // The core counts in microseconds: bounds must differ there too.
    int64_t previous = 0;
    for (double bound : buckets) {
        int64_t micros = std::llround(bound * 1e6);
        if (bound <= 0 || bound > 1e9 || micros <= previous)
            throw UsageError("--buckets: bounds must ascend, at least a microsecond apart, "
                             "from above 0 s to at most 1e9 s");
        previous = micros;
    }
    return buckets;
}

std::vector<int64_t> BoundsInMicros(const std::vector<double>& buckets) {
    std::vector<int64_t> micros;
    for (double bound : buckets)
        micros.push_back(std::llround(bound * 1e6));
    return micros;
}

std::chrono::milliseconds Millis(int option, const char* text) {
    return std::chrono::milliseconds(WholeNumber(option, text, 1, kLongestMillis));
}

void Apply(Options& options, int option, const char* value) {
    probe::Options& probe = options.probe;
    switch (option) {
    case 'f':
        options.file = value;
        return;
    case 'c':
        probe.count = uint32_t(WholeNumber(option, value, 1, std::numeric_limits<uint32_t>::max()));
        return;
    case 'l':
        options.loop = true;
        return;
    case 'i':
        probe.interval = Millis(option, value);
        return;
    case 't':
        probe.timeout = Millis(option, value);
        return;
    case 'r':
        probe.rate = uint32_t(WholeNumber(option, value, 0, 10'000'000));
        return;
    case 's':
        probe.size = uint16_t(WholeNumber(option, value, 0, kLargestSize));
        return;
    case kTtl:
        probe.ttl = uint8_t(WholeNumber(option, value, 1, 255));
        return;
    case kDontFragment:
        probe.dontFragment = true;
        return;
    case '4':
    case '6': {
        probe::Family family = option == '4' ? probe::Family::IPv4 : probe::Family::IPv6;
        if (probe.family != probe::Family::Any && probe.family != family)
            throw UsageError("-4 and -6 exclude each other");
        probe.family = family;
        return;
    }
    case 'o':
        options.format = ParseFormat(value);
        return;
    case 'q':
        options.quiet = true;
        return;
    case kVersion:
        options.version = true;
        return;
    case kHelp:
        options.help = true;
        return;
    case kListen:
        options.listen = ParseListen(value);
        return;
    case kLabel:
        AddLabel(options, value);
        return;
    case kBuckets:
        options.buckets = ParseBuckets(value);
        return;
    case kDownAfter:
        probe.downAfter = uint32_t(WholeNumber(option, value, 1, 1'000'000));
        return;
    case kPath:
        options.path = true;
        return;
    case kMaxTtl:
        options.maxTtl = uint8_t(WholeNumber(option, value, 1, 255));
        return;
    case 'n':
        options.numeric = true;
        return;
    }
}

bool IsKnown(int value) {
    for (const option& entry : kLongOptions)
        if (entry.name != nullptr && entry.val == value)
            return true;
    return value == '4' || value == '6';
}

// What getopt refused: optopt holds an unknown letter, or the option that
// was given a value it takes none of ("--loop=1"); it is 0 for an unknown or
// ambiguous ("--l") long option, which argv[optind - 1] then holds.
std::string Refusal(int argc, char* const argv[]) {
    if (optopt != 0 && IsKnown(optopt))
        return OptionName(optopt) + ": takes no value";
    if (optopt != 0)
        return "unknown option '-" + std::string(1, char(optopt)) + "'";
    std::string_view typed = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    return "unknown or ambiguous option '" + std::string(typed.substr(0, typed.find('='))) + "'";
}

void CheckCombination(const Options& options, bool countGiven) {
    if (options.loop && countGiven)
        throw UsageError("--count and --loop exclude each other");
    if (options.listen && countGiven)
        throw UsageError("--count and --listen exclude each other");
    if (options.path && options.listen)
        throw UsageError("--path and --listen exclude each other");
    bool exporterOnly = !options.labels.empty() || !options.buckets.empty();
    if (exporterOnly && !options.listen)
        throw UsageError(std::string(options.labels.empty() ? "--buckets" : "--label") +
                         " needs --listen");
}

} // namespace

std::vector<double> DefaultBuckets() {
    std::vector<double> buckets;
    for (int k = 0; k < 20; ++k)
        buckets.push_back(50e-6 * double(1 << k));
    return buckets;
}

Options ParseOptions(int argc, char* const argv[]) {
    Options options;
    bool countGiven = false;
    optind = 0; // glibc: start afresh, also when called again
    opterr = 0;
    for (;;) {
        int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (option == -1)
            break;
        if (option == '?')
            throw UsageError(Refusal(argc, argv));
        if (option == ':')
            throw UsageError(OptionName(optopt) + ": needs a value");
        countGiven = countGiven || option == 'c';
        Apply(options, option, optarg);
    }
    options.arguments.assign(argv + optind, argv + argc);
    options.hosts = options.arguments;
    CheckCombination(options, countGiven);
    options.loop = options.loop || options.listen.has_value();
    if (options.path) {
        // Each hop has its rounds; the prober runs until they are done.
        options.pathRounds = options.loop ? 0 : countGiven ? options.probe.count : kPathRounds;
        options.probe.count = 0;
    }
    if (options.loop)
        options.probe.count = 0;
    if (options.listen && options.buckets.empty())
        options.buckets = DefaultBuckets();
    options.probe.histogramBounds = BoundsInMicros(options.buckets);
    return options;
}

void ReadHosts(Options& options) {
    if (options.file) {
        // The file's list, often long, is kept; the arguments go before it.
        // The exporter runs for long and must never wait on a pipe's writer.
        std::vector<std::string> hosts =
            ReadHostFile(*options.file, options.listen ? probe::HostSource::RegularFile
                                                       : probe::HostSource::FileOrPipe);
        hosts.insert(hosts.begin(), std::make_move_iterator(options.hosts.begin()),
                     std::make_move_iterator(options.hosts.end()));
        options.hosts = std::move(hosts);
    }
    // The exporter may start with none: it serves /probe, and a reload may
    // bring hosts.
    if (options.hosts.empty() && !options.listen)
        throw UsageError(options.file ? "--file: '" + *options.file + "' names no host"
                                      : std::string("no host given: name one or use --file"));
}

std::string HelpText() {
    return R"(Usage: tarnwick-probe [OPTIONS] [HOST...]
Sends ICMP echo requests to many hosts at once, IPv4 and IPv6.

  -f, --file FILE        hosts from FILE ("-": standard input), one per line
  -c, --count N          N requests per host (default 1), then the summaries
  -l, --loop             until SIGINT or SIGTERM, then the summaries
  -i, --interval MS      between two requests to one host (default 1000)
  -t, --timeout MS       wait for a reply (default 1000)
  -r, --rate PPS         requests per second in all (default 1000; 0: no cap)
  -s, --size BYTES       payload (default 56)
      --ttl N            time to live (default 64)
      --df               set the don't-fragment bit
  -4, -6                 IPv4 or IPv6 only
  -o, --format FORMAT    text (default), csv, json
  -q, --quiet            summaries only
      --listen [ADDR]:PORT  serve Prometheus metrics there (implies --loop)
      --label NAME=VALUE    a label on every series (repeatable)
      --buckets LIST        RTT histogram bounds in seconds, comma-separated
      --down-after N        losses in a row before a host is down (default 3)
      --path                per hop: loss and round trips on the way to each host
                            (-c rounds, default 10; -l until SIGINT)
      --max-ttl N           the farthest hop --path tries (default 30)
  -n, --numeric             --path: no names for the hops
      --version, --help

Exit status: 0 every host answered, 1 some host never answered, 2 some name
did not resolve, 3 bad usage, 4 a system failure (no ICMP socket, say).
)";
}

std::string VersionText() {
    return std::string(kProgramName) + " " + TARNWICK_VERSION + "\n";
}

} // namespace cli
