#pragma once

// The namespaces of the lab that this process belongs to.

#include <string>

namespace lab {

// The name of a lab host's namespace in this run ("tw1234-client"); empty
// outside a lab.
std::string NamespaceName(const std::string& host);

// Where `ip netns` keeps that namespace: /run/netns/NAME.
std::string NamespacePath(const std::string& host);

// Puts the calling thread into a network namespace for the guard's life.
// Sockets opened meanwhile stay in that namespace after it ends.
class NamespaceEntry {
public:
    // A lab host's name, or the path of a namespace file.
    explicit NamespaceEntry(const std::string& hostOrPath);
    ~NamespaceEntry();
    NamespaceEntry(const NamespaceEntry&) = delete;
    NamespaceEntry& operator=(const NamespaceEntry&) = delete;

private:
    int home_ = -1;
};

} // namespace lab
