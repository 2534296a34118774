/*
 * Counts ended requests from batches of outcomes and draws the figures as one line that is
 * rewritten in place. Counting and drawing are apart: counts grow with each batch, while a drawing
 * may be skipped without losing any. Whether a line stands on the terminal is remembered, so that
 * only a drawn line is erased.
 */
#include "cli/Progress.h"

#include "cli/Options.h"

#include <unistd.h>

namespace cli {

Progress::Progress(bool shown, uint64_t expected, int fd)
    : shown_(shown)
    , expected_(expected)
    , fd_(fd) {}

// Late replies and duplicates end no request.
void Progress::Count(const std::vector<probe::Outcome>& outcomes) {
    for (const probe::Outcome& outcome : outcomes) {
        if (outcome.kind == probe::OutcomeKind::Late ||
            outcome.kind == probe::OutcomeKind::Duplicate)
            continue;
        ++done_;
        replies_ += outcome.kind == probe::OutcomeKind::Reply;
    }
}

std::string Progress::Line() const {
    std::string done = std::to_string(done_);
    if (expected_ > 0)
        done += " of " + std::to_string(expected_);
    return done + " requests done, " + std::to_string(replies_) + " replies";
}

void Progress::Show(std::chrono::steady_clock::time_point now) {
    if (!shown_ || (drawn_ && now - last_ < std::chrono::milliseconds(100)))
        return;
    last_ = now;
    // The carriage return and the erase come first, so a shorter line leaves no tail of a longer
    // one.
    Write(std::string("\r\033[K") + kProgramName + ": " + Line());
    drawn_ = true;
}

void Progress::Clear() {
    if (!drawn_)
        return;
    Write("\r\033[K");
    drawn_ = false;
}

// A terminal that went away must not stop the run.
void Progress::Write(const std::string& text) {
    ssize_t ignored = ::write(fd_, text.data(), text.size());
    (void)ignored;
}

} // namespace cli
