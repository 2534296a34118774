#pragma once

// A small HTTP/1.1 server for the exporter's few pages: GET and HEAD only,
// every connection on one thread's epoll, so that thousands of open,
// silent, trickling or never-reading clients cost a few hundred bytes each
// and delay no other request. Every resource a client can hold has a
// bound: connections in all and per address, the bytes and the time of a
// request's head, and the time a connection may go without progress.

#include "cli/HttpRequest.h"
#include "cli/ListenSocket.h"
#include "cli/StreamedBody.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace cli {

struct HttpResponse {
    HttpResponse(unsigned status, std::string contentType, std::string text)
        : status(status)
        , contentType(std::move(contentType))
        , body(std::make_shared<const std::string>(std::move(text))) {}
    HttpResponse(unsigned status, std::string contentType, std::shared_ptr<const std::string> body)
        : status(status)
        , contentType(std::move(contentType))
        , body(std::move(body)) {}
    HttpResponse(unsigned status, std::string contentType,
                 std::shared_ptr<const StreamedBody> stream)
        : status(status)
        , contentType(std::move(contentType))
        , stream(std::move(stream)) {}

    unsigned status = 200;
    std::string contentType;
    // Shared, not copied: one page sent to many clients is held once.
    std::shared_ptr<const std::string> body;
    // Instead of body: one still being written, shared alike.
    std::shared_ptr<const StreamedBody> stream;
    std::string headers; // further "Name: value\r\n" lines
};

class HttpServer {
public:
    // Sends the answer to a request; callable from any thread, once. After
    // the connection has gone (or the server), it does nothing.
    using Reply = std::function<void(HttpResponse)>;
    // Called on the server's thread for each GET or HEAD: it must not
    // block, and hands slow work to a thread of its own with reply.
    using Handler = std::function<void(const HttpRequest&, Reply)>;

    struct Limits {
        size_t connections = 4096; // at once, in all (fewer if descriptors are short)
        size_t perAddress = 64;    // at once, from one client address
        std::chrono::milliseconds headTime{5000};  // from a request's first byte to its end
        std::chrono::milliseconds idleTime{10000}; // without a byte read or sent
        size_t headBytes = 16 * 1024;
        // Told what was refused or cut, a line at a time and at most every
        // few seconds for each kind; empty: standard error.
        std::function<void(const std::string&)> complain = {};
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
    struct Loop;
    std::unique_ptr<Loop> loop_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Raises the soft limit on open descriptors as far as the hard one allows,
// so that the server's connections are bounded by its own limit; returns
// the soft limit in force.
size_t RaiseDescriptorLimit();

} // namespace cli
