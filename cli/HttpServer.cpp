#include "cli/HttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace cli {
namespace {

std::string Where(const std::string& address, uint16_t port) {
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}

[[noreturn]] void Fail(const std::string& address, uint16_t port, const std::string& why) {
    throw ListenError("cannot listen on " + Where(address, port) + ": " + why);
}

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

// Numeric addresses only: a listener's address is never looked up by name.
addrinfo* ParseAddress(const std::string& address, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int error =
        ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found);
    if (error != 0)
        Fail(address, port,
             error == EAI_NONAME ? "not a numeric IPv4 or IPv6 address" : ::gai_strerror(error));
    return found;
}

// Every address, both families, on one socket where the system has IPv6.
int ListenEverywhere(uint16_t port, Socket& listener) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_port = htons(port);
    any6.sin6_addr = in6addr_any;
    listener.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd >= 0) {
        int off = 0;
        ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        int on = 1;
        ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        return ::bind(listener.fd, reinterpret_cast<sockaddr*>(&any6), sizeof any6);
    }
    if (errno != EAFNOSUPPORT)
        return -1;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_port = htons(port);
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(listener.fd, reinterpret_cast<sockaddr*>(&any4), sizeof any4);
}

int ListenOn(const std::string& address, uint16_t port, Socket& listener) {
    if (address.empty())
        return ListenEverywhere(port, listener);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found(ParseAddress(address, port),
                                                               &::freeaddrinfo);
    listener.fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(listener.fd, found->ai_addr, found->ai_addrlen);
}

uint16_t BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// A streamed body: the piece in hand and how much of it has been sent.
struct Stream {
    std::function<bool(std::string&)> next;
    std::string piece;
    size_t sent = 0;
};

// How much a streamed body's pieces hold: a few large writes, not many
// small ones, and little memory per connection.
constexpr size_t kStreamPiece = 256 * 1024;
// A connection's memory, which holds the request and each piece of a
// streamed body as it is sent: the library's 32 KiB made a scrape of 30 MB
// a thousand writes.
constexpr size_t kConnectionMemory = kStreamPiece + 64 * 1024;

ssize_t ReadStream(void* context, uint64_t, char* buffer, size_t room) {
    auto* stream = static_cast<Stream*>(context);
    try {
        while (stream->sent == stream->piece.size()) {
            stream->piece.clear();
            stream->sent = 0;
            if (!stream->next(stream->piece))
                return MHD_CONTENT_READER_END_OF_STREAM;
        }
    } catch (const std::exception&) {
        // Too late for an error status: the client sees the body cut short.
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    size_t size = std::min(room, stream->piece.size() - stream->sent);
    std::memcpy(buffer, stream->piece.data() + stream->sent, size);
    stream->sent += size;
    return static_cast<ssize_t>(size);
}

MHD_Response* CreateResponse(HttpResponse& response) {
    if (response.stream) {
        auto* stream = new Stream{std::move(response.stream), {}, 0};
        MHD_Response* reply = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kStreamPiece, &ReadStream, stream,
            [](void* context) { delete static_cast<Stream*>(context); });
        if (reply == nullptr)
            delete stream;
        return reply;
    }
    auto* body = new std::string(std::move(response.body));
    MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* text) { delete static_cast<std::string*>(text); },
        body);
    if (reply == nullptr)
        delete body;
    return reply;
}

MHD_Result Queue(MHD_Connection* connection, HttpResponse response, const char* allow = nullptr) {
    MHD_Response* reply = CreateResponse(response);
    if (reply == nullptr)
        return MHD_NO;
    if (!response.contentType.empty())
        MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    if (allow != nullptr)
        MHD_add_response_header(reply, MHD_HTTP_HEADER_ALLOW, allow);
    MHD_Result queued = MHD_queue_response(connection, response.status, reply);
    MHD_destroy_response(reply);
    return queued;
}

} // namespace

struct HttpServer::Access {
    static MHD_Result Handle(void* server, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, size_t* uploadSize,
                             void** request) {
        // The first call brings the headers only; answer once the request is
        // whole, ignoring any body a client sends with it.
        static int started;
        if (*request == nullptr) {
            *request = &started;
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
            std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
            return Queue(connection, {405, "text/plain; charset=utf-8", "Method not allowed\n"},
                         "GET, HEAD");
        try {
            return Queue(connection, static_cast<HttpServer*>(server)->handler_(url));
        } catch (const std::exception& error) {
            return Queue(connection,
                         {500, "text/plain; charset=utf-8", error.what() + std::string("\n")});
        }
    }
};

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits)
    : handler_(std::move(handler)) {
    Socket listener;
    if (ListenOn(address, port, listener) != 0 || ::listen(listener.fd, SOMAXCONN) != 0)
        Fail(address, port, std::strerror(errno));
    port_ = BoundPort(listener.fd);
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &Access::Handle, this,
        MHD_OPTION_LISTEN_SOCKET, listener.fd, MHD_OPTION_THREAD_POOL_SIZE, limits.threads,
        MHD_OPTION_CONNECTION_LIMIT, limits.connections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.timeout.count()), MHD_OPTION_END);
    if (daemon_ == nullptr)
        Fail(address, port, "the HTTP server did not start");
    // The daemon closes it when it stops.
    listener.Release();
}

HttpServer::~HttpServer() {
    MHD_stop_daemon(daemon_);
}

} // namespace cli
