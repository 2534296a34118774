#pragma once

// What the exporter's tests need of an HTTP client: one GET (or HEAD) over
// libcurl to a loopback or lab address, and nothing kept between calls.

#include <chrono>
#include <string>

namespace exporter_test {

struct HttpResult {
    long status = 0; // 0: no answer (curl failed; see error)
    std::string contentType;
    std::string body;
    std::string error;
};

HttpResult HttpGet(const std::string& url,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                   bool head = false);

} // namespace exporter_test
