// tarnwick-probe: many hosts pinged at once, from the command line.

#include "cli/Exporter.h"
#include "cli/Options.h"
#include "cli/PathRun.h"
#include "cli/Run.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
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
    try {
        if (options.listen)
            return cli::Serve(options, *prober);
        if (options.path)
            return cli::RunPath(options, *prober, std::cout, std::cerr);
        return cli::RunProbe(options, *prober, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << cli::kProgramName << ": " << error.what() << '\n';
        return cli::kSystemFailure;
    }
}
