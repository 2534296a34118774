#pragma once

// A small HTTP server over libmicrohttpd for the exporter's few pages: GET
// and HEAD only, answered on the library's own threads (a pool, polled with
// epoll), so that a slow, silent or garbage-sending client costs one
// connection slot until its time-out and delays no other request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct MHD_Daemon;

namespace cli {

// The address could not be listened on: what, where and why, ready to print.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    HttpResponse(unsigned status, std::string contentType, std::string body)
        : status(status)
        , contentType(std::move(contentType))
        , body(std::move(body)) {}

    unsigned status = 200;
    std::string contentType;
    std::string body;
    // When set, the body is sent while it is made, in chunks: each call
    // appends the next piece to its argument and returns false when there
    // is none left. It is called on the server's threads, one call at a time.
    std::function<bool(std::string&)> stream;
};

class HttpServer {
public:
    // Called on one of the server's threads, possibly on several at once.
    using Handler = std::function<HttpResponse(std::string_view path)>;

    struct Limits {
        unsigned threads = 4;
        unsigned connections = 64;        // at once, in all
        std::chrono::seconds timeout{10}; // of an idle connection
    };

    // Listens on address ("" for every address, else a numeric IPv4 or IPv6
    // address) and port (0: one the system picks) and starts serving.
    // Throws ListenError.
    HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits);
    HttpServer(const std::string& address, uint16_t port, Handler handler)
        : HttpServer(address, port, std::move(handler), Limits{}) {}
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port listened on.
    uint16_t Port() const { return port_; }

private:
    Handler handler_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;

    struct Access;
};

} // namespace cli
