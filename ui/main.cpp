// Tarnwick: pings a list of network devices in turn and reports each outcome.

#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/Startup.h"

int main(int argc, char** argv) {
    const CommandLine line = ReadCommandLine(argc, argv);
    if (std::optional<int> status = AnswerCommandLine(line))
        return *status;
    if (!PrepareTarnwick())
        return 1;
    TApplication Application(argc, argv);
    return StartTarnwick(Application, line);
}
