#include "cli/Exporter.h"

#include <iostream>

namespace cli {

int Serve(const Options&, probe::Prober&) {
    std::cerr << kProgramName << ": --listen: exporter not built\n";
    return kSystemFailure;
}

} // namespace cli
