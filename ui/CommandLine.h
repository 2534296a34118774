#pragma once

// The program's own options, read before Qt starts so that --help and
// --version need no display. Everything else is Qt's (-platform, -style...)
// and is left in place for the application object.

#include <optional>
#include <string>

struct CommandLine {
    bool help = false;
    bool version = false;
    // --monitor: open the monitor window at start; with the hosts of this
    // file, or the list the monitor last watched when none is named.
    bool monitor = false;
    std::optional<std::string> hostFile;
    // An option of ours used wrongly: what to say ("--monitor takes one file").
    std::string error;
};

// Reads argv[1..]; removes what it takes, so that Qt sees only its own.
CommandLine ReadCommandLine(int& argc, char** argv);

// What --help prints, and --version.
std::string UsageText();
std::string VersionText();

// Prints what --help, --version or a misused option ask for and gives the
// exit code; nullopt when the program is to start.
std::optional<int> AnswerCommandLine(const CommandLine& line);
