#include "cli/StreamedBody.h"

#include <algorithm>

namespace cli {

void StreamedBody::Add(std::string block) {
    std::unique_lock lock(mutex_);
    if (block.empty() || progress_.ended || progress_.failed)
        return;
    progress_.bytes += block.size();
    blocks_.push_back(std::move(block));
    ++progress_.blocks;
    Changed(lock);
}

void StreamedBody::End() {
    std::unique_lock lock(mutex_);
    progress_.ended = true;
    Changed(lock);
}

void StreamedBody::Fail() {
    std::unique_lock lock(mutex_);
    progress_.failed = true;
    Changed(lock);
}

StreamedBody::Progress StreamedBody::Look() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

const std::string& StreamedBody::Block(size_t index) const {
    std::lock_guard lock(mutex_);
    return blocks_[index];
}

StreamedBody::Progress StreamedBody::Watch(const void* key, std::function<bool()> wake) const {
    std::lock_guard lock(mutex_);
    auto shared = std::make_shared<const std::function<bool()>>(std::move(wake));
    auto found = std::find_if(watchers_.begin(), watchers_.end(),
                              [key](const auto& watcher) { return watcher.first == key; });
    if (found != watchers_.end())
        found->second = std::move(shared);
    else
        watchers_.emplace_back(key, std::move(shared));
    return progress_;
}

std::deque<std::string> StreamedBody::TakeBlocks() {
    std::lock_guard lock(mutex_);
    return std::move(blocks_);
}

void StreamedBody::Changed(std::unique_lock<std::mutex>& lock) {
    std::vector<Wake> wakes;
    for (const auto& [key, wake] : watchers_)
        wakes.push_back(wake);
    lock.unlock();
    std::vector<Wake> gone;
    for (const Wake& wake : wakes)
        if (!(*wake)())
            gone.push_back(wake);
    if (gone.empty())
        return;
    lock.lock();
    std::erase_if(watchers_, [&gone](const auto& watcher) {
        return std::find(gone.begin(), gone.end(), watcher.second) != gone.end();
    });
}

} // namespace cli
