/*
 * Sorts the program's own options out of argv before Qt sees it, and answers those that need no
 * window. ReadCommandLine fills a CommandLine and closes the gaps in argv; AnswerCommandLine then
 * turns that into an exit code, or into nullopt when the program is to start.
 */
#include "ui/CommandLine.h"

#include "engine/Privilege.h"
#include "ui/ProductFacts.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The exit code of a misused option; 1 is a failed start.
constexpr int kUsageStatus = 2;

bool TakesMonitor(std::string_view arg, CommandLine& line) {
    if (arg == "--monitor") {
        line.monitor = true;
        return true;
    }
    // The equals sign belongs to the prefix, so a word such as --monitors is not taken and stays
    // for Qt.
    constexpr std::string_view prefix = "--monitor=";
    if (arg.substr(0, prefix.size()) != prefix)
        return false;
    line.monitor = true;
    // Set even when empty, which keeps ReadCommandLine from taking the next word as the file.
    line.hostFile = std::string(arg.substr(prefix.size()));
    if (line.hostFile->empty())
        line.error = "--monitor= names no file";
    return true;
}

} // namespace

CommandLine ReadCommandLine(int& argc, char** argv) {
    CommandLine line;
    std::vector<char*> kept = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (TakesMonitor(arg, line)) {
            // The file, unless the next word is an option (Qt's or ours).
            if (!line.hostFile && i + 1 < argc && argv[i + 1][0] != '-')
                line.hostFile = argv[++i];
        } else {
            kept.push_back(argv[i]);
        }
    }
    // From "tarnwick --monitor hosts.txt -style fusion" three words are kept: argc falls from 5 to
    // 3 and argv[3] becomes the closing null.
    argc = static_cast<int>(kept.size());
    for (int i = 0; i < argc; ++i)
        argv[i] = kept[static_cast<size_t>(i)];
    argv[argc] = nullptr;
    return line;
}

std::string UsageText() {
    return std::string("Usage: tarnwick [--monitor [FILE]] [QT-OPTIONS]\n"
                       "       tarnwick --help | --version\n"
                       "\n") +
           kProductDescription +
           ": pings a list of network devices in turn and reports each outcome; its\n"
           "monitor window watches them continuously.\n"
           "\n"
           "  --monitor [FILE]  open the main window with FILE's hosts (one a line) and\n"
           "                    the monitor window monitoring them; without FILE, the\n"
           "                    hosts the monitor window watched last\n"
           "  -h, --help        print this help and exit\n"
           "      --version     print the version and exit\n"
           "\n"
           "Qt's own options, such as -platform and -style, are passed on to Qt.\n"
           "\n" +
           platform::kLetPingHint + "\n  " + platform::kLetPingCommand + "\n";
}

std::string VersionText() {
    return std::string(kProductName) + " " + kProductVersion + "\n";
}

// The order decides between options given together: a misuse wins over --help, and --help over
// --version.
std::optional<int> AnswerCommandLine(const CommandLine& line) {
    if (!line.error.empty()) {
        std::fprintf(stderr, "tarnwick: %s\nTry 'tarnwick --help'.\n", line.error.c_str());
        return kUsageStatus;
    }
    if (line.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    return std::nullopt;
}
