// The command line: what each argument list comes to, and the one-line
// message of each that is refused.

#include "cli/Options.h"
#include "cli/HostFile.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lays the words out as main receives them, with the program name at index 0 and the test's
// arguments after it. Both vectors die on return, so the Options handed back must own its strings
// and not point into argv.
cli::Options Parse(std::initializer_list<const char*> arguments) {
    std::vector<std::string> words{"tarnwick-probe"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers are taken only once words is complete. Growing the vector afterwards could move
    // its strings, and the text of a short string moves with the string object, so earlier
    // pointers would dangle.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The closing null is what C promises at argv[argc]. It is left out of the count passed below,
    // which is the number of words alone.
    argv.push_back(nullptr);
    return cli::ParseOptions(int(words.size()), argv.data());
}

TEST(Options, DefaultsAreTheDocumentedOnes) {
    cli::Options options = Parse({"127.0.0.1"});
    EXPECT_EQ(options.hosts, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(options.probe.count, 1u);
    EXPECT_EQ(options.probe.interval, 1000ms);
    EXPECT_EQ(options.probe.timeout, 1000ms);
    EXPECT_EQ(options.probe.rate, 1000u);
    EXPECT_EQ(options.probe.size, 56u);
    EXPECT_EQ(options.probe.ttl, 64u);
    EXPECT_FALSE(options.probe.dontFragment);
    EXPECT_EQ(options.probe.family, probe::Family::Any);
    EXPECT_EQ(options.probe.downAfter, 3u);
    EXPECT_TRUE(options.probe.histogramBounds.empty());
    EXPECT_EQ(options.format, cli::Format::Text);
    // One expectation covers two flags and two optional settings, so a failure here does not tell
    // which of the four was set.
    EXPECT_FALSE(options.loop || options.quiet || options.listen || options.file);
}

// Options anywhere among the hosts, short and long spellings, a group.
TEST(Options, EveryOptionReachesItsField) {
    // The spellings differ on purpose: "-r0" carries its value in the same word, "--interval=20"
    // after an equals sign, and "-qf" groups a flag with a letter whose value is the next word.
    // The zeros given for rate and size are valid values and must not be taken for "not given".
    cli::Options options = Parse({"a",
                                  "-c",
                                  "5",
                                  "--interval=20",
                                  "-t",
                                  "300",
                                  "-r0",
                                  "--size",
                                  "0",
                                  "b",
                                  "--ttl",
                                  "1",
                                  "--df",
                                  "-6",
                                  "-o",
                                  "json",
                                  "-qf",
                                  "-",
                                  "--down-after",
                                  "7",
                                  "--record",
                                  "h.sqlite",
                                  "--",
                                  "-c"});
    // The last "-c" stands after "--" and is therefore a host, while the first one still sets the
    // count to 5. Hosts keep the order of the command line although options stand between them.
    EXPECT_EQ(options.hosts, (std::vector<std::string>{"a", "b", "-c"}));
    // Without -g the two lists are the same. With -g, hosts holds the generated addresses instead
    // of the words typed.
    EXPECT_EQ(options.arguments, options.hosts);
    EXPECT_EQ(options.probe.count, 5u);
    EXPECT_EQ(options.probe.interval, 20ms);
    EXPECT_EQ(options.probe.timeout, 300ms);
    EXPECT_EQ(options.probe.rate, 0u);
    EXPECT_EQ(options.probe.size, 0u);
    EXPECT_EQ(options.probe.ttl, 1u);
    EXPECT_TRUE(options.probe.dontFragment);
    EXPECT_EQ(options.probe.family, probe::Family::IPv6);
    EXPECT_EQ(options.format, cli::Format::Json);
    EXPECT_TRUE(options.quiet);
    // A lone "-" is taken as the value of -f here, neither as an option nor as a host.
    EXPECT_EQ(options.file, "-");
    EXPECT_EQ(options.probe.downAfter, 7u);
    EXPECT_EQ(options.record, "h.sqlite");
}

TEST(Options, LoopProbesUntilStopped) {
    cli::Options options = Parse({"-l", "::1"});
    EXPECT_TRUE(options.loop);
    // The count goes from its default of 1 to 0, the value that means no end. A user cannot ask
    // for it with -c, which refuses 0.
    EXPECT_EQ(options.probe.count, 0u);
}

TEST(Options, ListenImpliesLoopAndKeepsAHistogram) {
    struct Case {
        const char* argument;
        std::string address;
        probe::Family family;
        uint16_t port;
    };
    // Covers an empty address, which leaves the family open, and IPv6 brackets, which are stripped
    // from the stored address. Ports 1 and 65535 are the ends of the accepted range. Each element
    // names Case because a range-for cannot deduce a list type from bare braces.
    for (const Case& c : {Case{":9374", "", probe::Family::Any, 9374},
                          Case{"127.0.0.1:1", "127.0.0.1", probe::Family::IPv4, 1},
                          Case{"[::1]:65535", "::1", probe::Family::IPv6, 65535}}) {
        SCOPED_TRACE(c.argument);
        cli::Options options = Parse({"--listen", c.argument, "h"});
        // Stops the test when the option is missing, since the next lines dereference it.
        ASSERT_TRUE(options.listen);
        EXPECT_EQ(options.listen->address, c.address);
        EXPECT_EQ(options.listen->family, c.family);
        EXPECT_EQ(options.listen->port, c.port);
        EXPECT_TRUE(options.loop);
        EXPECT_EQ(options.probe.count, 0u);
    }
    // Without --buckets there are 20 bounds, each twice the one before. They start at 50
    // microseconds, so the last is 50e-6 * 2^19 = 26.2144 seconds.
    cli::Options options = Parse({"--listen", ":1", "h"});
    ASSERT_EQ(options.buckets.size(), 20u);
    EXPECT_DOUBLE_EQ(options.buckets.front(), 50e-6);
    EXPECT_NEAR(options.buckets.back(), 26.2144, 1e-9);
    // The prober gets the same bounds as whole microseconds: 50, 100, 200 and so on up to
    // 26214400. The comparison is exact, so a conversion from seconds that fell just short and was
    // cut off, giving 49 for 50, would fail here.
    std::vector<int64_t> micros;
    for (int k = 0; k < 20; ++k)
        micros.push_back(int64_t(50) << k);
    EXPECT_EQ(options.probe.histogramBounds, micros);
}

TEST(Options, LabelsAndBucketsForTheExporter) {
    cli::Options options =
        Parse({"--listen", ":1", "--label", "site=north,1", "--label", "_probe=a=b", "--label",
               "empty=", "--buckets", "0.0001,0.5,2", "h"});
    using Labels = std::vector<std::pair<std::string, std::string>>;
    // A label is split at its first "=", so "_probe=a=b" has the value "a=b". A comma does not
    // separate labels, an empty value is allowed, and a single leading underscore is fine where
    // two are refused. The order given is kept.
    EXPECT_EQ(options.labels, (Labels{{"site", "north,1"}, {"_probe", "a=b"}, {"empty", ""}}));
    EXPECT_EQ(options.buckets, (std::vector<double>{0.0001, 0.5, 2}));
    // Seconds become microseconds: 0.0001 gives 100, 0.5 gives 500000 and 2 gives 2000000.
    EXPECT_EQ(options.probe.histogramBounds, (std::vector<int64_t>{100, 500000, 2000000}));
}

TEST(Options, HelpAndVersion) {
    // Neither option needs a host beside it; the parse must succeed with the one word.
    EXPECT_TRUE(Parse({"--help"}).help);
    EXPECT_TRUE(Parse({"--version"}).version);
    EXPECT_NE(cli::HelpText().find("--format FORMAT"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix
    // without comparing the version that follows it.
    EXPECT_EQ(cli::VersionText().rfind("tarnwick-probe ", 0), 0u);
}

// Each refused list, with the message that must name what was wrong.
TEST(Options, BadArgumentsAreRefusedWithAMessageNamingTheOption) {
    // The message is the beginning of the expected text and may stop early, which leaves the rest
    // of the wording free to change. The argument list only views an array that lives as long as
    // the table, so a Case copied out of it must not outlive it.
    struct Case {
        std::initializer_list<const char*> arguments;
        const char* message;
    };
    // Numbers are tried just outside their range, such as 4294967296, one more than 32 bits hold.
    // A short option is reported under its long name where it has one, and an unknown letter in a
    // group is named alone: "-qk" complains of '-k'. The bucket 0.0000001 is a tenth of a
    // microsecond, less than the smallest whole bound, and is refused just as 0 is. A /7 block
    // holds 2^25 addresses, twice the 2^24 that --force allows, and ::/0 has far more than a
    // 64-bit count can hold.
    const Case cases[] = {
        {{"-k", "h"}, "unknown option '-k'"},
        {{"-qk", "h"}, "unknown option '-k'"},
        {{"--bogus", "h"}, "unknown or ambiguous option '--bogus'"},
        {{"--l", "h"}, "unknown or ambiguous option '--l'"},
        {{"--loop=1", "h"}, "--loop: takes no value"},
        {{"h", "-c"}, "--count: needs a value"},
        {{"h", "--timeout"}, "--timeout: needs a value"},
        {{"-c", "0", "h"}, "--count: '0' is not a whole number from 1 to 4294967295"},
        {{"-c", "4294967296", "h"}, "--count: '4294967296' is not a whole number from 1 to"},
        {{"-c", "-1", "h"}, "--count: '-1' is not a whole number"},
        {{"-c", "3x", "h"}, "--count: '3x' is not a whole number"},
        {{"-c", "", "h"}, "--count: '' is not a whole number"},
        {{"-i", "0", "h"}, "--interval: '0' is not a whole number from 1 to 86400000"},
        {{"-t", "86400001", "h"}, "--timeout: '86400001' is not a whole number"},
        {{"-r", "10000001", "h"}, "--rate: '10000001' is not a whole number from 0 to"},
        {{"-s", "65508", "h"}, "--size: '65508' is not a whole number from 0 to 65507"},
        {{"--ttl", "0", "h"}, "--ttl: '0' is not a whole number from 1 to 255"},
        {{"--ttl", "256", "h"}, "--ttl: '256' is not a whole number"},
        {{"--down-after", "0", "h"}, "--down-after: '0' is not a whole number"},
        {{"--record", "", "h"}, "--record: needs a file name"},
        {{"--path", "--record", "h.sqlite", "h"}, "--path and --record exclude each other"},
        {{"-o", "xml", "h"}, "--format: 'xml' is none of text, csv, json"},
        {{"-4", "-6", "h"}, "-4 and -6 exclude each other"},
        {{"-c", "2", "-l", "h"}, "--count and --loop exclude each other"},
        {{"-c", "2", "--listen", ":1", "h"}, "--count and --listen exclude each other"},
        {{"--listen", "9374", "h"}, "--listen: '9374' is not [ADDR]:PORT"},
        {{"--listen", ":0", "h"}, "--listen: '0' is not a whole number from 1 to 65535"},
        {{"--listen", ":", "h"}, "--listen: '' is not a whole number"},
        {{"--listen", "localhost:80", "h"}, "--listen: 'localhost' is neither an IPv4 address"},
        {{"--listen", "::1:80", "h"}, "--listen: '::1' is neither"},
        {{"--listen", "[127.0.0.1]:80", "h"}, "--listen: '[127.0.0.1]' is neither"},
        {{"--listen", "[fe80::1%lo]:80", "h"}, "--listen: '[fe80::1%lo]' is neither"},
        {{"--listen", ":1", "--label", "site", "h"}, "--label: 'site' is not NAME=VALUE"},
        {{"--listen", ":1", "--label", "1site=a", "h"}, "--label: '1site' is no label name"},
        {{"--listen", ":1", "--label", "si-te=a", "h"}, "--label: 'si-te' is no label name"},
        {{"--listen", ":1", "--label", "=a", "h"}, "--label: '' is no label name"},
        {{"--listen", ":1", "--label", "__name=a", "h"},
         "--label: '__name': names beginning with \"__\" are reserved"},
        {{"--listen", ":1", "--label", "host=a", "h"},
         "--label: 'host' is a label of the exporter"},
        {{"--listen", ":1", "--label", "le=a", "h"}, "--label: 'le' is a label of the exporter"},
        {{"--listen", ":1", "--label", "version=2", "h"},
         "--label: 'version' is a label of the exporter"},
        {{"--listen", ":1", "--label", "a=1", "--label", "a=2", "h"},
         "--label: 'a' is given twice"},
        {{"--label", "site=a", "h"}, "--label needs --listen"},
        {{"--buckets", "1", "h"}, "--buckets needs --listen"},
        {{"--max-ttl", "5", "h"}, "--max-ttl needs --path"},
        {{"-n", "h"}, "--numeric needs --path"},
        {{"--listen", ":1", "--buckets", "1,x", "h"}, "--buckets: 'x' is not a number of seconds"},
        {{"--listen", ":1", "--buckets", "1,,2", "h"}, "--buckets: '' is not a number"},
        {{"--listen", ":1", "--buckets", "2,1", "h"}, "--buckets: bounds must ascend"},
        {{"--listen", ":1", "--buckets", "1,1", "h"}, "--buckets: bounds must ascend"},
        {{"--listen", ":1", "--buckets", "0,1", "h"}, "--buckets: bounds must ascend"},
        {{"--listen", ":1", "--buckets", "0.0000001", "h"}, "--buckets: bounds must ascend"},
        {{"--listen", ":1", "--buckets", "1,inf", "h"}, "--buckets: 'inf' is not a number"},
        {{"--listen", ":1", "--buckets", "nan", "h"}, "--buckets: 'nan' is not a number"},
        {{"10.99.0.0/24"}, "'10.99.0.0/24' is an address block: give -g"},
        {{"h", "fd00::/64"}, "'fd00::/64' is an address block: give -g"},
        {{"-g", "10.0.0.0/33"}, "-g: '10.0.0.0/33': the prefix is not a whole number from 0 to 32"},
        {{"-g", "10.0.0.0/x"}, "-g: '10.0.0.0/x': the prefix"},
        {{"-g", "host/24"}, "-g: 'host/24' is not ADDR/PREFIX"},
        {{"-g", "10.0.0.5", "10.0.0.1"}, "-g: '10.0.0.5' comes after '10.0.0.1'"},
        {{"-g", "10.0.0.1", "::1"}, "-g: '10.0.0.1' and '::1' are of different families"},
        {{"-g", "10.0.0.1", "h"}, "-g: 'h' is not an address"},
        {{"-g", "10.0.0.1"}, "-g: give one ADDR/PREFIX, or a first and a last address"},
        {{"-g", "10.0.0.0/8", "x", "y"}, "-g: give one ADDR/PREFIX"},
        {{"-g", "10.0.0.0/11"}, "-g: more than 1048576 addresses (--force allows up to 16777216)"},
        {{"-g", "--force", "10.0.0.0/7"}, "-g: more than 16777216 addresses"},
        {{"-g", "--force", "fd00::/64"}, "-g: more than 16777216 addresses"},
        {{"-g", "--force", "::/0"}, "-g: more than 16777216 addresses"},
        {{"-C", "0", "h"}, "--vcount: '0' is not a whole number from 1"},
        {{"-x", "0", "h"}, "--reachable: '0' is not a whole number from 1"},
        {{"-O", "256", "h"}, "--tos: '256' is not a whole number from 0 to 255"},
        {{"--retry", "21", "h"}, "--retry: '21' is not a whole number from 0 to 20"},
        {{"--retry", "1", "-c", "2", "h"}, "--retry needs one request per host (--count 1)"},
        {{"--retry", "1", "-l", "h"}, "--retry needs one request per host"},
        {{"-S", "host", "h"}, "--src: 'host' is neither an IPv4 nor an IPv6 address"},
        {{"-S", "10.0.0.1", "-6", "h"}, "--src: '10.0.0.1' is not of the family asked for"},
        {{"-I", "", "h"}, "--iface: '' is no interface name"},
        {{"-I", "a-name-too-long-0", "h"}, "--iface: 'a-name-too-long-0' is no interface name"},
        {{"-I", "eth/0", "h"}, "--iface: 'eth/0' is no interface name"},
        {{"-I", "\x1b[31m", "h"}, "--iface: '\x1b[31m' is no interface name"},
        {{"-a", "-o", "json", "h"}, "--alive and --unreachable write lists of hosts"},
        {{"-u", "--listen", ":1", "h"}, "--listen never ends"},
        {{"--stats", "--listen", ":1", "h"}, "--listen never ends"},
        {{"--path", "-a", "h"}, "--path writes its own table"},
        {{"--path", "--retry", "1", "h"}, "--path writes its own table"},
    };
    for (const Case& c : cases) {
        std::string list;
        for (const char* argument : c.arguments)
            list += std::string(argument) + ' ';
        SCOPED_TRACE(list);
        // Written out instead of using EXPECT_THROW because the message is needed too. Only
        // UsageError is caught: an exception of another type leaves the loop, and the cases after
        // it do not run.
        try {
            Parse(c.arguments);
            // Records a failure without ending the test, so one list wrongly accepted does not
            // hide the results of those after it.
            ADD_FAILURE() << "accepted";
        } catch (const cli::UsageError& error) {
            // The text must stand at position 0. A message that merely contains it further on
            // fails, and so does one without it, where find gives npos.
            EXPECT_EQ(std::string(error.what()).find(c.message), 0u) << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

// fping's letters where tarnwick-probe had none, and their long names.
TEST(Options, FpingLettersReachTheirFields) {
    // -C sets the same count as -c and asks for the round trips as well. All the letters are given
    // together, which also shows that none of them excludes another.
    cli::Options options = Parse({"-C", "3", "-D", "-a", "-u", "-x", "2", "-I", "veth0", "-S",
                                  "10.77.1.2", "-O", "184", "--stats", "h"});
    EXPECT_EQ(options.probe.count, 3u);
    EXPECT_TRUE(options.roundTrips && options.timestamps && options.aliveList &&
                options.unreachableList && options.totals);
    EXPECT_EQ(options.enoughAnswered, 2u);
    EXPECT_EQ(options.probe.interfaceName, "veth0");
    EXPECT_EQ(options.probe.sourceAddress.ToString(), "10.77.1.2");
    // A source of one family probes that family only.
    EXPECT_EQ(options.probe.family, probe::Family::IPv4);
    EXPECT_EQ(options.probe.tos, 184u);

    cli::Options spelled = Parse({"--vcount=2", "--timestamp", "--alive", "--reachable=1",
                                  "--iface=lo", "--src=::1", "--tos=0", "h"});
    // The long spellings must reach the same fields as the letters above, here with the value
    // after "=". The IPv6 source then narrows the family as the IPv4 one did.
    EXPECT_EQ(spelled.probe.count, 2u);
    EXPECT_TRUE(spelled.roundTrips && spelled.timestamps && spelled.aliveList);
    EXPECT_EQ(spelled.probe.family, probe::Family::IPv6);
    // Retrying needs a count of one per host. The default satisfies that, and so does an explicit
    // "-c 1" on the next line; only a different count or a loop is refused.
    EXPECT_EQ(Parse({"--retry=3", "h"}).retries, 3u);
    EXPECT_EQ(Parse({"--retry", "2", "-c", "1", "h"}).retries, 2u);
}

// -g's blocks and ranges; the arguments are the block, the file's hosts
// still follow.
TEST(Options, GenerateMakesTheBlocksAddresses) {
    using Hosts = std::vector<std::string>;
    struct Case {
        std::initializer_list<const char*> arguments;
        Hosts hosts;
    };
    const Case cases[] = {
        // Network and broadcast left out from /30 on, as fping does.
        {{"-g", "10.0.0.0/30"}, {"10.0.0.1", "10.0.0.2"}},
        {{"-g", "10.0.0.6/30"}, {"10.0.0.5", "10.0.0.6"}},
        {{"-g", "10.0.0.0/31"}, {"10.0.0.0", "10.0.0.1"}},
        {{"-g", "10.0.0.9/32"}, {"10.0.0.9"}},
        {{"-g", "10.0.0.254", "10.0.1.1"}, {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}},
        {{"-g", "10.0.0.7", "10.0.0.7"}, {"10.0.0.7"}},
        {{"-g", "fd00::ffff/127"}, {"fd00::fffe", "fd00::ffff"}},
        {{"-g", "fd00::ffff", "fd00::1:1"}, {"fd00::ffff", "fd00::1:0", "fd00::1:1"}},
    };
    for (const Case& c : cases) {
        // The first argument is "-g" in each case, so the second one names the case.
        SCOPED_TRACE(*std::next(c.arguments.begin()));
        EXPECT_EQ(Parse(c.arguments).hosts, c.hosts);
    }
    // A /12 is exactly the 1048576 addresses allowed without --force, and loses two to the network
    // and broadcast addresses. The /11 on the next line has 2^21, less the same two, and passes
    // only with --force.
    EXPECT_EQ(Parse({"-g", "10.0.0.0/12"}).hosts.size(), 1048574u);
    EXPECT_EQ(Parse({"-g", "--force", "10.0.0.0/11"}).hosts.size(), 2097150u);
}

TEST(Options, NoHostIsBadUsage) {
    // Parsing alone accepts a list without hosts, since they may still come from a file. The
    // refusal is left to ReadHosts, so the parse stands outside the expectation and must not
    // throw.
    cli::Options options = Parse({"-c", "2"});
    EXPECT_THROW(cli::ReadHosts(options), cli::UsageError);
}

} // namespace
