/*
 * Resolves lab host names to namespace files and moves the calling thread into one for a guard's
 * life. The run's prefix comes from the environment. The guard keeps a descriptor of the thread's
 * former namespace to return to, so it must end on the thread that made it.
 */
#include "tests/lab/Namespace.h"

#include "tests/lab/LabSetup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace lab {

std::string NamespaceName(const std::string& host) {
    const char* prefix = std::getenv(setup::kPrefixVariable);
    if (prefix == nullptr || *prefix == '\0')
        return {};
    return setup::NamespaceName(prefix, host);
}

std::string NamespacePath(const std::string& host) {
    return setup::kNamespaceDirectory + NamespaceName(host);
}

NamespaceEntry::NamespaceEntry(const std::string& hostOrPath) {
    std::string path =
        hostOrPath.find('/') == std::string::npos ? NamespacePath(hostOrPath) : hostOrPath;
    int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    // A namespace belongs to a thread, and /proc/self would show the main thread's.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        // close() may overwrite errno. A constructor that throws gets no destructor call, so both
        // descriptors are closed here.
        int error = errno;
        ::close(target);
        if (home_ >= 0)
            ::close(home_);
        throw std::runtime_error("entering " + path + ": " + std::strerror(error));
    }
    ::close(target);
}

NamespaceEntry::~NamespaceEntry() {
    // Staying in the lab host's namespace would send this thread's traffic
    // from the wrong host: nothing after this may run.
    if (::setns(home_, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "lab: leaving a namespace: %s\n", std::strerror(errno));
        std::abort();
    }
    ::close(home_);
}

} // namespace lab
