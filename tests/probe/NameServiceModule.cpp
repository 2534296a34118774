// A name service module for the C library (libnss_tarnwicktest.so.2), which
// only getaddrinfo can ask: it knows the names under ".nss.test", all at
// 10.9.0.1, and takes two seconds over those that start with "slow.".

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <nss.h>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kSuffix = ".nss.test";

bool Known(std::string_view name) {
    return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

} // namespace

extern "C" enum nss_status _nss_tarnwicktest_gethostbyname2_r(const char* name, int family,
                                                              hostent* result, char* buffer,
                                                              size_t length, int* error,
                                                              int* hostError) {
    std::string_view text(name);
    if (family != AF_INET || !Known(text)) {
        *hostError = HOST_NOT_FOUND;
        return NSS_STATUS_NOTFOUND;
    }
    if (text.starts_with("slow."))
        std::this_thread::sleep_for(std::chrono::seconds(2));
    // The address list, the address, then the name, in the caller's buffer.
    size_t needed = 3 * sizeof(char*) + sizeof(in_addr) + text.size() + 1;
    auto* start = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(buffer) + alignof(char*) - 1) & ~(alignof(char*) - 1));
    if (static_cast<size_t>(start - buffer) + needed > length) {
        *error = ERANGE;
        *hostError = NETDB_INTERNAL;
        return NSS_STATUS_TRYAGAIN;
    }
    auto** list = reinterpret_cast<char**>(start);
    char* address = start + 3 * sizeof(char*);
    char* copy = address + sizeof(in_addr);
    ::inet_pton(AF_INET, "10.9.0.1", address);
    std::memcpy(copy, name, text.size() + 1);
    list[0] = address;
    list[1] = nullptr;
    list[2] = nullptr; // the aliases: none
    result->h_name = copy;
    result->h_aliases = list + 2;
    result->h_addrtype = AF_INET;
    result->h_length = sizeof(in_addr);
    result->h_addr_list = list;
    return NSS_STATUS_SUCCESS;
}
