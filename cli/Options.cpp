/*
 * Turns the command line into Options in two steps that must run in order: ParseOptions reads argv
 * alone, and ReadHosts then adds the host file's list. ParseOptions hands each option getopt_long
 * finds to Apply, whose helpers parse and range-check one value and throw UsageError with a
 * message naming the option. Once the last option is read, CheckCombination judges them together,
 * the arguments become hosts, and the settings that follow from others are filled in. Parsing runs
 * on getopt's global variables (optind, optopt, optarg), so two calls must not overlap.
 */
#include "cli/Options.h"

#include "cli/AddressBlock.h"
#include "cli/HostFile.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <getopt.h>
#include <iterator>
#include <limits>
#include <net/if.h>
#include <set>
#include <string_view>

namespace cli {
namespace {

// Long-only options, as getopt_long values beyond every character.
enum LongOnly : int {
    // Zero stays unused, because optopt and pathOnlyGiven both read it as no option.
    kTtl = 256,
    kDontFragment,
    kVersion,
    kHelp,
    kListen,
    kLabel,
    kBuckets,
    kDownAfter,
    kRecord,
    kRetry,
    kStats,
    kForce,
    kPath,
    kMaxTtl,
};

// Shared by getopt_long, OptionName and IsKnown. An option with a short form carries its letter as
// value, so that both spellings reach one case in Apply. A new long-only option needs an entry
// here and a case there. The entry of nulls ends the table for getopt_long; the loops over it skip
// that one by its null name.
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
    {"record", required_argument, nullptr, kRecord},
    {"generate", no_argument, nullptr, 'g'},
    {"force", no_argument, nullptr, kForce},
    {"alive", no_argument, nullptr, 'a'},
    {"unreachable", no_argument, nullptr, 'u'},
    {"vcount", required_argument, nullptr, 'C'},
    {"timestamp", no_argument, nullptr, 'D'},
    {"reachable", required_argument, nullptr, 'x'},
    {"iface", required_argument, nullptr, 'I'},
    {"src", required_argument, nullptr, 'S'},
    {"tos", required_argument, nullptr, 'O'},
    {"retry", required_argument, nullptr, kRetry},
    {"stats", no_argument, nullptr, kStats},
    {"path", no_argument, nullptr, kPath},
    {"max-ttl", required_argument, nullptr, kMaxTtl},
    {"numeric", no_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

// A leading ':' makes getopt report a missing value as ':' and print nothing.
constexpr const char* kShortOptions = ":f:c:li:t:r:s:o:qn46gauC:Dx:I:S:O:";

// The largest payload that fits an IPv4 datagram (65,535 - 20 - 8).
constexpr uint64_t kLargestSize = 65507;
constexpr uint64_t kLongestMillis = 86'400'000; // a day
// Each retry waits 1.5 times the last: twenty already wait 3,300 times the
// first time-out.
constexpr uint64_t kMostRetries = 20;

// Messages name the long form even where the short one was typed: 'c' becomes "--count". Only a
// value without an entry falls through to the letter, as '4' does to "-4"; a LongOnly value must
// have its entry, since cut down to a char it would name nothing typed.
std::string OptionName(int value) {
    for (const option& entry : kLongOptions)
        if (entry.name != nullptr && entry.val == value)
            return std::string("--") + entry.name;
    return std::string("-") + char(value);
}

// from_chars takes no leading space or plus sign, and no minus for an unsigned type, and reports a
// number past 64 bits as an error. It stops quietly at the first character that is no digit, hence
// the test of end: "5ms" would otherwise pass as 5. Callers cast the result to narrower types, so
// highest must fit the type they cast to, as 65507 fits uint16_t.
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

// The match is exact, case included: "JSON" is refused.
Format ParseFormat(std::string_view text) {
    if (text == "text")
        return Format::Text;
    if (text == "csv")
        return Format::Csv;
    if (text == "json")
        return Format::Json;
    throw UsageError("--format: '" + std::string(text) + "' is none of text, csv, json");
}

// Port 0, which Listen takes as a port the system picks, is refused here.
uint16_t ParsePort(std::string_view text) {
    return uint16_t(WholeNumber(kListen, text, 1, 65535));
}

// The last colon splits address from port, because an IPv6 address has colons of its own inside
// the brackets. The port is checked first, so a text wrong in both parts is reported for its port.
ListenAddress ParseListen(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        throw UsageError("--listen: '" + std::string(text) + "' is not [ADDR]:PORT");
    std::string address(text.substr(0, colon));
    ListenAddress listen;
    listen.port = ParsePort(text.substr(colon + 1));
    // ":9100" ends here with port 9100 and the address left as ListenAddress starts out, which
    // stands for no address named.
    if (address.empty())
        return listen;
    // Large enough for either family. Only inet_pton's verdict counts; the bytes are dropped and
    // the address is kept as text.
    in6_addr bytes{};
    // The size test asks for at least one character between the brackets; "[]" goes on to the IPv4
    // test and fails there. The brackets are cut off, since inet_pton does not take them.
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

// Compares character ranges rather than calling isalpha, whose answer depends on the locale. A
// digit may stand anywhere but first, and an empty name is refused before front() is called on it.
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
    // These are the label names Metrics.cpp and MetricsLabels.cpp write themselves. An extra label
    // goes onto every series, so one of the same name would stand twice in a sample. A label added
    // to the page has to be added here too.
    static const std::set<std::string, std::less<>> taken = {
        "host", "address", "family", "status", "reason", "le", "version"};
    if (!IsLabelName(name))
        throw UsageError("--label: '" + name + "' is no label name ([a-zA-Z_][a-zA-Z0-9_]*)");
    if (name.starts_with("__"))
        throw UsageError("--label: '" + name + "': names beginning with \"__\" are reserved");
    if (taken.contains(name))
        throw UsageError("--label: '" + name + "' is a label of the exporter's own");
}

// The first '=' splits, so the value may hold more of them: "a=b=c" is the name a with the value
// b=c, and "a=" gives an empty value. The value is kept as typed; it is escaped when the page's
// labels are built.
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

// from_chars reads "inf" and "nan" as numbers, which isfinite turns away. It expects a decimal
// point whatever the locale. A negative number passes here and is refused by ParseBuckets.
double Seconds(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw UsageError("--buckets: '" + std::string(text) + "' is not a number of seconds");
    return value;
}

// An empty item, from a leading, trailing or doubled comma, reaches Seconds as empty text and
// throws. The result therefore holds at least one bound, which lets an empty options.buckets mean
// that --buckets was not given.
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
    // previous starts at 0, so a first bound that rounds to 0 microseconds is refused as well.
    // "0.001,0.0010004" fails although it ascends: both round to 1000. The upper limit of 1e9 s is
    // 1e15 microseconds, well inside int64_t.
    for (double bound : buckets) {
        int64_t micros = std::llround(bound * 1e6);
        if (bound <= 0 || bound > 1e9 || micros <= previous)
            throw UsageError("--buckets: bounds must ascend, at least a microsecond apart, "
                             "from above 0 s to at most 1e9 s");
        previous = micros;
    }
    return buckets;
}

// Must round just as ParseBuckets does, or bounds that passed its check could fall together here.
std::vector<int64_t> BoundsInMicros(const std::vector<double>& buckets) {
    std::vector<int64_t> micros;
    for (double bound : buckets)
        micros.push_back(std::llround(bound * 1e6));
    return micros;
}

// Copied into a string first because inet_pton needs terminated text. The family of the result
// matters later: ParseOptions narrows the whole run to it.
probe::Address ParseSource(std::string_view text) {
    std::string address(text);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return probe::Address::FromIPv4(v4);
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return probe::Address::FromIPv6(v6);
    throw UsageError("--src: '" + std::string(text) + "' is neither an IPv4 nor an IPv6 address");
}

// Checks the form of the name only, not whether such an interface exists. Below IFNAMSIZ leaves
// room for the terminating null: with 16, a name has at most 15 characters. Spaces, control
// characters and bytes beyond ASCII fall outside the range in the loop.
std::string ParseInterface(std::string_view name) {
    bool fine = !name.empty() && name.size() < IFNAMSIZ && name != "." && name != "..";
    for (char c : name)
        fine = fine && c > 0x20 && c < 0x7f && c != '/' && c != ':';
    if (!fine)
        throw UsageError("--iface: '" + std::string(name) + "' is no interface name");
    return std::string(name);
}

// Serves both --interval and --timeout, so neither can be 0.
std::chrono::milliseconds Millis(int option, const char* text) {
    return std::chrono::milliseconds(WholeNumber(option, text, 1, kLongestMillis));
}

// value is getopt's optarg, null for an option that takes none, so only cases whose table entry
// has required_argument may read it. A repeated option overwrites its earlier value; --label adds
// to a list instead, and -4 and -6 may not contradict each other. Conflicts between other options
// are left to CheckCombination, which sees them all whatever their order.
void Apply(Options& options, int option, const char* value) {
    probe::Options& probe = options.probe;
    switch (option) {
    case 'f':
        options.file = value;
        return;
    case 'c':
    case 'C':
        probe.count = uint32_t(WholeNumber(option, value, 1, std::numeric_limits<uint32_t>::max()));
        // Once set by -C this stays set: "-C 5 -c 3" sends 3 requests and still lists the round
        // trips.
        options.roundTrips = options.roundTrips || option == 'C';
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
        // Giving the same one twice is fine; only the other family after the first throws.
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
    case kRecord:
        // "--record=" does give a value, an empty one, so getopt does not report it as missing.
        if (*value == '\0')
            throw UsageError("--record: needs a file name");
        options.record = value;
        return;
    case 'g':
        options.generate = true;
        return;
    case kForce:
        options.force = true;
        return;
    case 'a':
        options.aliveList = true;
        return;
    case 'u':
        options.unreachableList = true;
        return;
    case 'D':
        options.timestamps = true;
        return;
    case 'x':
        // The lowest value is 1 so that CheckCombination can take anything above 0 as a sign that
        // the option was given.
        options.enoughAnswered =
            uint32_t(WholeNumber(option, value, 1, std::numeric_limits<uint32_t>::max()));
        return;
    case 'I':
        probe.interfaceName = ParseInterface(value);
        return;
    case 'S':
        probe.sourceAddress = ParseSource(value);
        return;
    case 'O':
        probe.tos = uint8_t(WholeNumber(option, value, 0, 255));
        return;
    case kRetry:
        options.retries = uint32_t(WholeNumber(option, value, 0, kMostRetries));
        return;
    case kStats:
        options.totals = true;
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

// Tells a real option used wrongly from an unknown letter. -4 and -6 are named apart because they
// have no long form and so no entry in the table.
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
    // Cut at '=' so that the message shows the name without its value: "--foo=1" is reported as
    // '--foo'.
    std::string_view typed = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    return "unknown or ambiguous option '" + std::string(typed.substr(0, typed.find('='))) + "'";
}

// Needs the options as they were given, so it runs before ParseOptions lets --listen imply --loop
// and sets the count to 0. Afterwards "--listen" with "--count" would be blamed on --loop, and
// --retry would no longer find its count of 1. The first conflict found is the one reported.
void CheckCombination(const Options& options, bool countGiven, int pathOnlyGiven) {
    if (options.loop && countGiven)
        throw UsageError("--count and --loop exclude each other");
    if (options.listen && countGiven)
        throw UsageError("--count and --listen exclude each other");
    // What these options ask for is decided or written when a run ends, so they share one test
    // against --listen and one against --path. "--retry 0" counts as not given.
    bool endOfRun = options.aliveList || options.unreachableList || options.roundTrips ||
                    options.totals || options.enoughAnswered > 0 || options.retries > 0;
    if (endOfRun && options.listen)
        throw UsageError("--listen never ends: --alive, --unreachable, --vcount, --stats, "
                         "--reachable and --retry need a run that does");
    if (options.retries > 0 && (options.loop || options.probe.count != 1))
        throw UsageError("--retry needs one request per host (--count 1)");
    if ((options.aliveList || options.unreachableList) && options.format != Format::Text)
        throw UsageError("--alive and --unreachable write lists of hosts: they take no --format");
    // Compared only where -4 or -6 was given too; without them ParseOptions takes the source's
    // family for the run.
    const probe::Address& source = options.probe.sourceAddress;
    if (source.family != probe::Family::Any && options.probe.family != probe::Family::Any &&
        source.family != options.probe.family)
        throw UsageError("--src: '" + source.ToString() + "' is not of the family asked for");
    if (options.path && options.listen)
        throw UsageError("--path and --listen exclude each other");
    // Holds the option's value rather than a flag, so that the message can name it; with both
    // --max-ttl and -n given, it names the later one.
    if (pathOnlyGiven != 0 && !options.path)
        throw UsageError(OptionName(pathOnlyGiven) + " needs --path");
    if (endOfRun && options.path)
        throw UsageError("--path writes its own table: --alive, --unreachable, --vcount, "
                         "--stats, --reachable and --retry are for echo runs");
    // A traced path's hops are no samples of the host.
    if (options.path && options.record)
        throw UsageError("--path and --record exclude each other");
    // buckets is filled here only by --buckets, since the defaults are added after this check.
    // With both options given, the message names --label.
    bool exporterOnly = !options.labels.empty() || !options.buckets.empty();
    if (exporterOnly && !options.listen)
        throw UsageError(std::string(options.labels.empty() ? "--buckets" : "--label") +
                         " needs --listen");
}

// Without -g a block is refused outright instead of being passed on as a host name.
std::vector<std::string> HostsOfArguments(const Options& options) {
    if (options.generate)
        return GenerateAddresses(options.arguments, options.force);
    for (const std::string& argument : options.arguments)
        if (IsAddressBlock(argument))
            throw UsageError("'" + argument +
                             "' is an address block: give -g to probe its addresses");
    return options.arguments;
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
    int pathOnlyGiven = 0; // the last option given that only --path takes
    optind = 0;            // glibc: start afresh, also when called again
    opterr = 0;
    for (;;) {
        // kShortOptions has no leading '+', so glibc moves words that are no options to the end of
        // argv as it goes: "HOST -c 3" works like "-c 3 HOST". argv is therefore left reordered,
        // and after the loop the hosts stand from optind on.
        int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (option == -1)
            break;
        if (option == '?')
            throw UsageError(Refusal(argc, argv));
        if (option == ':')
            throw UsageError(OptionName(optopt) + ": needs a value");
        // Only -c counts here. -C sets the same probe.count, but CheckCombination refuses it with
        // --listen and --path through roundTrips.
        countGiven = countGiven || option == 'c';
        if (option == kMaxTtl || option == 'n')
            pathOnlyGiven = option;
        Apply(options, option, optarg);
    }
    options.arguments.assign(argv + optind, argv + argc);
    CheckCombination(options, countGiven, pathOnlyGiven);
    options.hosts = HostsOfArguments(options);
    // A source of one family leaves the other's targets no way out.
    if (options.probe.family == probe::Family::Any)
        options.probe.family = options.probe.sourceAddress.family;
    // From here on loop covers the exporter too, so the steps below test loop alone for a run
    // without end.
    options.loop = options.loop || options.listen.has_value();
    // Has to read probe.count before it is set to 0: "--path -c 3" gives pathRounds 3 and a count
    // of 0. Without -c the rounds are kPathRounds, not the echo run's default count, which is why
    // countGiven is asked. With --loop, 0 rounds stands for no end.
    if (options.path) {
        // Each hop has its rounds; the prober runs until they are done.
        options.pathRounds = options.loop ? 0 : countGiven ? options.probe.count : kPathRounds;
        options.probe.count = 0;
    }
    if (options.loop)
        options.probe.count = 0;
    // Only the exporter gets default bounds. In other runs buckets stays empty, and so does the
    // list of bounds handed to the prober.
    if (options.listen && options.buckets.empty())
        options.buckets = DefaultBuckets();
    options.probe.histogramBounds = BoundsInMicros(options.buckets);
    return options;
}

// Call it once on what ParseOptions returned. It puts the hosts already in options before the
// file's, so a second call on the same object would list the file's hosts twice.
void ReadHosts(Options& options) {
    if (options.file) {
        // The file's list, often long, is kept; the arguments go before it.
        // The exporter runs for long and must never wait on a pipe's writer.
        std::vector<std::string> hosts =
            ReadHostFile(*options.file, options.listen ? probe::HostSource::RegularFile
                                                       : probe::HostSource::FileOrPipe);
        // The strings are moved, not copied, which leaves options.hosts with emptied ones until
        // the next statement replaces the list.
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

// The defaults and limits in this text are written by hand, so a change to one in the code, such
// as kMostRetries or the bounds of DefaultBuckets, has to be checked against it. In the raw
// string, quotes and backslashes print as they stand, and the text starts right after the opening
// parenthesis so that no blank line comes first.
std::string HelpText() {
    return R"(Usage: tarnwick-probe [OPTIONS] [HOST...]
       tarnwick-probe -g [OPTIONS] ADDR/PREFIX | FIRST LAST
Sends ICMP echo requests to many hosts at once, IPv4 and IPv6.

Hosts:
  -f, --file FILE        hosts from FILE ("-": standard input), one per line
  -g, --generate         the arguments are an address block (ADDR/PREFIX) or a
                         first and a last address; an IPv4 block of /30 or
                         larger leaves out its network and broadcast addresses
      --force            -g past 1048576 addresses (up to 16777216)
  -4, -6                 IPv4 or IPv6 only

Probing:
  -c, --count N          N requests per host (default 1), then the summaries
  -C, --vcount N         as --count N, then each host's round trips in ms on
                         standard error ("HOST : 0.051 - 0.048", "-": lost)
  -l, --loop             until SIGINT or SIGTERM, then the summaries
  -i, --interval MS      between two requests to one host (default 1000)
  -t, --timeout MS       wait for a reply (default 1000)
      --retry N          with one request per host: up to N more for a host
                         that did not answer, each waiting 1.5 times as long
                         as the last (default 0, at most 20)
  -r, --rate PPS         requests per second in all (default 1000; 0: no cap)
  -s, --size BYTES       payload (default 56)
      --ttl N            time to live (default 64)
      --df               set the don't-fragment bit
  -O, --tos N            type of service (IPv4) or traffic class (IPv6), 0-255
  -S, --src ADDR         send from this address (and probe its family only)
  -I, --iface IFACE      send by this interface
      --down-after N     losses in a row before a host is down (default 3)

Output:
  -o, --format FORMAT    text (default), csv, json
  -q, --quiet            summaries only
  -D, --timestamp        text lines of outcomes begin "[1704067200.123456] "
  -a, --alive            only the hosts that answered, one a line, at the end
  -u, --unreachable      only the hosts that never answered, one a line
  -x, --reachable N      exit 0 when at least N hosts answered, else 1
      --stats            the run's totals on standard error at the end
      --record FILE      keep every outcome in the history FILE (SQLite)

Exporter:
      --listen [ADDR]:PORT  serve Prometheus metrics there (implies --loop)
      --label NAME=VALUE    a label on every series (repeatable)
      --buckets LIST        RTT histogram bounds in seconds, comma-separated

Paths:
      --path             per hop: loss and round trips on the way to each host
                         (-c rounds, default 10; -l until SIGINT)
      --max-ttl N        the farthest hop --path tries (default 30)
  -n, --numeric          --path: no names for the hops

      --version, --help

Text output writes control characters in host names as "\x1b".
Exit status: 0 every host answered (with -x: enough did), 1 some host never
answered, 2 some name did not resolve or was no host name, 3 bad usage, 4 a
system failure (no ICMP socket, say, or output that cannot be written).
)";
}

// Ends with its own line feed, as HelpText does, so that either can be printed as it is.
std::string VersionText() {
    return std::string(kProgramName) + " " + TARNWICK_VERSION + "\n";
}

} // namespace cli
