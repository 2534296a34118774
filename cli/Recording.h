#pragma once

// --record FILE: every outcome kept in a history file, written by the
// store's own thread; its faults go to standard error, one line each.

#include "probe/Prober.h"
#include "store/Recorder.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class Recording {
public:
    // Opens the file; null (the reason said on err) where it is refused.
    static std::unique_ptr<Recording> Open(const std::string& path, std::ostream& err);

    void Take(const std::vector<probe::Outcome>& outcomes,
              const std::function<std::string_view(probe::TargetId)>& hostOf) {
        recorder_.Add(outcomes, hostOf);
    }

private:
    Recording(const std::string& path, std::ostream& err);
    store::Recorder recorder_;
};

} // namespace cli
