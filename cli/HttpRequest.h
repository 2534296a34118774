#pragma once

// The head of one HTTP/1.x request, read from the bytes a connection has
// received: what the exporter's pages need of it and nothing more.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct HttpRequest {
    std::string method;
    std::string path;  // before any '?', as sent
    std::string query; // after the '?', as sent
    bool head = false; // HEAD: the answer has no body
    bool keepAlive = true;
    bool http11 = true; // else HTTP/1.0, which knows no chunked answer
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    // The value of a header (name in lower case), the first if repeated.
    std::optional<std::string_view> Header(std::string_view name) const;
};

// The query's NAME=VALUE pairs in their order, '+' and %XX decoded; false
// where an escape is malformed.
bool ParseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out);

// What the bytes at the start of a connection's buffer come to.
struct HeadParse {
    enum Result {
        Incomplete, // no end of head yet
        Complete,   // request holds it; consumed bytes of the buffer were its
        Bad,        // refuse with status and close
    } result = Incomplete;
    unsigned status = 0;
    size_t consumed = 0;
    HttpRequest request;
};

HeadParse ParseHead(std::string_view buffer);

} // namespace cli
