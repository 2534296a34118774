#include "cli/HttpServer.h"
#include "tests/cli/exporter/HttpClient.h"
#include "tests/cli/exporter/RawClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using cli::HttpResponse;
using cli::HttpServer;
using exporter_test::HttpGet;
using exporter_test::RawClient;

namespace {

// Piece number n of a streamed body: n, some filling of a size that varies,
// and a line end, so that a lost, repeated or reordered piece shows.
std::string Piece(int n) {
    return std::to_string(n) + std::string(n % 7 * 1000, '.') + "\n";
}

HttpResponse Streamed(int pieces, bool fail) {
    HttpResponse response{200, "text/plain", {}};
    response.stream = [pieces, fail, next = 0](std::string& piece) mutable {
        if (next == pieces && fail)
            throw std::runtime_error("the stream failed");
        if (next == pieces)
            return false;
        piece += Piece(next++);
        return true;
    };
    return response;
}

std::string StreamedBody(int pieces) {
    std::string body;
    for (int next = 0; next < pieces; ++next)
        body += Piece(next);
    return body;
}

HttpResponse Echo(std::string_view path) {
    if (path == "/big")
        return {200, "text/plain", std::string(32 << 20, 'x')};
    if (path == "/stream" || path == "/stream-fails")
        return Streamed(path == "/stream" ? 5000 : 50, path == "/stream-fails");
    if (path == "/fail")
        throw std::runtime_error("the handler failed");
    return {path == "/missing" ? 404u : 200u, "text/plain; charset=utf-8",
            "path " + std::string(path)};
}

std::string Url(const HttpServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

TEST(HttpServerTest, AnswersGetAndHeadAndRefusesOtherMethods) {
    HttpServer server("127.0.0.1", 0, &Echo);
    ASSERT_NE(server.Port(), 0);

    auto page = HttpGet(Url(server, "/a/b?x=1"));
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(page.body, "path /a/b"); // the query is not part of the path

    auto missing = HttpGet(Url(server, "/missing"));
    EXPECT_EQ(missing.status, 404);

    auto head = HttpGet(Url(server, "/a"), std::chrono::seconds(5), true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    auto failed = HttpGet(Url(server, "/fail"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "the handler failed\n");

    RawClient post(server.Port());
    EXPECT_TRUE(post.Send(
        "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
    std::string answer = post.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
    EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos) << answer;
}

TEST(HttpServerTest, StreamsABodyInPiecesAndCutsItShortOnAFailure) {
    HttpServer server("127.0.0.1", 0, &Echo);
    auto streamed = HttpGet(Url(server, "/stream"));
    EXPECT_EQ(streamed.status, 200) << streamed.error;
    EXPECT_TRUE(streamed.body == StreamedBody(5000)) << streamed.body.size();

    // Past the status line, a failure can only end the body early, which
    // the client must be able to tell from a whole one.
    auto failed = HttpGet(Url(server, "/stream-fails"));
    EXPECT_NE(failed.error, "");
    EXPECT_TRUE(StreamedBody(50).starts_with(failed.body));
}

TEST(HttpServerTest, ListensOnIPv6Loopback) {
    HttpServer server("::1", 0, &Echo);
    auto page = HttpGet("http://[::1]:" + std::to_string(server.Port()) + "/six");
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.body, "path /six");
}

TEST(HttpServerTest, SaysWhyItCannotListen) {
    HttpServer taken("127.0.0.1", 0, &Echo);
    struct Case {
        std::string address;
        uint16_t port;
        std::string message;
    } cases[] = {
        {"127.0.0.1", taken.Port(),
         "cannot listen on 127.0.0.1:" + std::to_string(taken.Port()) + ": Address already in use"},
        {"300.1.2.3", 9999, "cannot listen on 300.1.2.3:9999: not a numeric IPv4 or IPv6 address"},
        {"localhost", 9999, "cannot listen on localhost:9999: not a numeric IPv4 or IPv6 address"},
        {"192.0.2.1", 9999, "cannot listen on 192.0.2.1:9999: Cannot assign requested address"},
        {"fe80::1", 9999, "cannot listen on [fe80::1]:9999: Invalid argument"},
    };
    for (const Case& c : cases) {
        try {
            HttpServer server(c.address, c.port, &Echo);
            ADD_FAILURE() << c.address << " was listened on";
        } catch (const cli::ListenError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// Clients that hold connections open without a request, stop in the middle
// of one, send garbage or read nothing of a large answer must not hold up
// anyone else's request.
TEST(HttpServerTest, BadClientsDelayNoOtherRequest) {
    HttpServer server("127.0.0.1", 0, &Echo,
                      {.threads = 2, .connections = 32, .timeout = std::chrono::seconds(30)});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::make_unique<RawClient>(server.Port()));
    RawClient partial(server.Port());
    EXPECT_TRUE(partial.Send("GET /a HTTP/1.1\r\nHost: t\r\n"));
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (const char* path : {"/big", "/big", "/stream", "/stream"}) {
        stalled.push_back(std::make_unique<RawClient>(server.Port()));
        EXPECT_TRUE(
            stalled.back()->Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    }
    RawClient garbage(server.Port());
    EXPECT_TRUE(
        garbage.Send(std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03 \r\n\r\n", 16)));

    for (int i = 0; i < 5; ++i) {
        auto page = HttpGet(Url(server, "/ok"), std::chrono::seconds(2));
        EXPECT_EQ(page.status, 200) << page.error;
    }
    std::string refused = garbage.ReadAll();
    EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused;
}

// An idle connection is closed after the time-out, so that clients holding
// every slot of the connection limit keep them only that long.
TEST(HttpServerTest, IdleConnectionsTimeOut) {
    HttpServer server("127.0.0.1", 0, &Echo,
                      {.threads = 1, .connections = 2, .timeout = std::chrono::seconds(1)});
    RawClient first(server.Port());
    RawClient second(server.Port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(first.ReadAll(), ""); // closed by the server after its time-out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    auto page = HttpGet(Url(server, "/after"), std::chrono::seconds(5));
    EXPECT_EQ(page.status, 200) << page.error;
}

} // namespace
