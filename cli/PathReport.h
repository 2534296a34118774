#pragma once

// A traced path as the command writes it: a table per host for people (as
// an operator knows it from mtr's report), JSON Lines and CSV records of
// one hop each for programs.

#include "cli/Options.h"
#include "probe/PathHops.h"
#include "probe/Prober.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct TracedPath {
    std::string host;      // as written
    probe::Address target; // none where the name did not resolve
    std::vector<probe::HopFigures> hops;
};

// A hop's name, "" for none.
using HopName = std::function<std::string(const probe::Address&)>;

class PathReport {
public:
    PathReport(Format format, std::ostream& stream); // csv: the header row at once
    void Write(const TracedPath& path, const HopName& name);

private:
    void WriteText(const TracedPath& path, const HopName& name);
    void WriteRecords(const TracedPath& path, const HopName& name);

    Format format_;
    std::ostream& stream_;
};

} // namespace cli
