/*
 * Makes one blocking request per call with a curl handle of its own, which is freed on return.
 * Collect gathers the body while the transfer runs, and the status and content type are read once
 * it has succeeded.
 */
#include "tests/cli/exporter/HttpClient.h"

#include <curl/curl.h>
#include <memory>

namespace exporter_test {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    // A smaller number than was offered would make curl abort the transfer.
    return size * count;
}

} // namespace

HttpResult HttpGet(const std::string& url, std::chrono::milliseconds timeout, bool head) {
    HttpResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // Keeps curl's time-outs off signals, since tests call this from several threads at once.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    CURLcode code = curl_easy_perform(curl.get());
    // A 404 or 500 is not a failure to curl; it arrives here as CURLE_OK with its status.
    if (code != CURLE_OK) {
        result.error = curl_easy_strerror(code);
        return result;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the curl handle, so it is copied before the handle is freed. It is
    // null when the answer had no content type.
    if (type != nullptr)
        result.contentType = type;
    return result;
}

} // namespace exporter_test
