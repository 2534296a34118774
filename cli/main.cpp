// tarnwick-probe: many hosts pinged at once, from the command line.

#include "cli/Exporter.h"
#include "cli/Options.h"
#include "cli/PathRun.h"
#include "cli/Run.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    // A reader that left is a failed write, told by the exit status, not a
    // signal that ends the process without its summaries.
    std::signal(SIGPIPE, SIG_IGN);
    // A sweep writes a line a host: into a pipe or a file they go in big
    // writes; a terminal keeps its line buffering.
    static char buffer[1 << 16];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    cli::Options options;
    try {
        options = cli::ParseOptions(argc, argv);
        if (options.help || options.version) {
            std::cout << (options.help ? cli::HelpText() : cli::VersionText());
            return 0;
        }
        cli::ReadHosts(options);
    } catch (const cli::UsageError& error) {
        return cli::ReportUsageError(error, std::cerr);
    }
    std::unique_ptr<probe::Prober> prober = cli::OpenProber(options, std::cerr);
    if (!prober)
        return cli::kSystemFailure;
    // After the prober: capabilities are a thread's, and the privilege is
    // gone before the history's writer thread starts.
    std::unique_ptr<cli::Recording> recording;
    if (options.record && !(recording = cli::Recording::Open(*options.record, std::cerr)))
        return cli::kSystemFailure;
    try {
        if (options.listen)
            return cli::Serve(options, *prober, recording.get());
        if (options.path)
            return cli::RunPath(options, *prober, std::cout, std::cerr);
        return cli::RunProbe(options, *prober, std::cout, std::cerr, recording.get());
    } catch (const std::exception& error) {
        std::cerr << cli::kProgramName << ": " << error.what() << '\n';
        return cli::kSystemFailure;
    }
}
