#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// A body still being written when its answer begins: blocks added in order
// on one thread and sent by the server as they come. Its length is known
// only at its end, so an HTTP/1.1 client gets it in chunks; an HTTP/1.0
// one, which could not tell a body cut short from a whole one, gets it
// once it has ended, with its length, as does everyone after its end.
class StreamedBody {
public:
    struct Progress {
        size_t blocks = 0; // added so far
        size_t bytes = 0;  // in them
        bool ended = false;
        bool failed = false;
    };

    // Adds a block (an empty one is left out).
    void Add(std::string block);
    // No block follows.
    void End();
    // None can: clients still getting it are cut off, so that none takes a
    // part for the whole.
    void Fail();

    Progress Look() const;
    // One of the blocks Look() counted: it never changes or moves.
    const std::string& Block(size_t index) const;
    // Calls wake after each Add(), End() or Fail(), on their thread, for as
    // long as it returns true; a later wake of the same key replaces it.
    // Returns the progress as it was when wake was set.
    Progress Watch(const void* key, std::function<bool()> wake) const;
    // The blocks, for their memory to be used again.
    std::deque<std::string> TakeBlocks();

private:
    void Changed(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::deque<std::string> blocks_;
    Progress progress_;
    using Wake = std::shared_ptr<const std::function<bool()>>;
    mutable std::vector<std::pair<const void*, Wake>> watchers_;
};

} // namespace cli
