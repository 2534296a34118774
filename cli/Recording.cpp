/*
 * Opens a history recorder and hands it out only once it has said that the file is not refused.
 */
#include "cli/Recording.h"

#include "cli/Options.h"

namespace cli {
namespace {

store::RecorderOptions WritingTo(std::ostream& err) {
    store::RecorderOptions options;
    // Holds err by reference: the stream must outlive the recorder.
    options.log = [&err](const std::string& line) {
        err << kProgramName << ": " << line << std::endl;
    };
    return options;
}

} // namespace

Recording::Recording(const std::string& path, std::ostream& err)
    : recorder_(path, WritingTo(err)) {}

std::unique_ptr<Recording> Recording::Open(const std::string& path, std::ostream& err) {
    // make_unique cannot reach the private constructor.
    std::unique_ptr<Recording> recording(new Recording(path, err));
    if (recording->recorder_.Flush() == store::RecorderState::Refused)
        return nullptr;
    return recording;
}

} // namespace cli
