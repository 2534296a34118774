/*
 * Drives the HTTP server over real loopback sockets, and its request parser directly. Most servers
 * listen on port 0 and answer through Echo, which hands the request to Page. HttpGet checks whole
 * answers as an ordinary client sees them, while RawClient sends exact bytes and shows the
 * framing, the order and the closing of a connection. Time-outs and limits are set per test, so
 * that just the one under test can explain the result.
 */
#include "cli/HttpServer.h"
#include "tests/cli/exporter/HttpClient.h"
#include "tests/cli/exporter/RawClient.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using cli::HttpResponse;
using cli::HttpServer;
using exporter_test::HttpGet;
using exporter_test::RawClient;

namespace {

// The path alone decides the answer: a body of 32 MiB, an exception, a 404, or a 200 that names
// the path so that a test can tell answers apart.
HttpResponse Page(const cli::HttpRequest& request) {
    const std::string& path = request.path;
    if (path == "/big")
        return {200, "text/plain", std::string(32 << 20, 'x')};
    if (path == "/fail")
        throw std::runtime_error("the handler failed");
    return {path == "/missing" ? 404u : 200u, "text/plain; charset=utf-8", "path " + path};
}

// Replies before it returns. When Page throws, reply has not been called, and the exception leaves
// the handler for the server to turn into a 500.
void Echo(const cli::HttpRequest& request, HttpServer::Reply reply) {
    reply(Page(request));
}

// Asks the server for its port, since the one passed to the constructor is usually 0 and the
// system picks the real one.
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
    // The body is the exception's own text with a line feed added.
    EXPECT_EQ(failed.body, "the handler failed\n");

    // HttpGet can send only GET and HEAD, so the POST is written by hand. It asks for the
    // connection to be closed, which gives ReadAll an end to read to.
    RawClient post(server.Port());
    EXPECT_TRUE(post.Send(
        "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
    std::string answer = post.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
    EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos) << answer;
}

// Requests sent back to back on one connection are answered in order, and
// one large body is sent whole to several clients at once.
TEST(HttpServerTest, AnswersPipelinedRequestsAndSendsLargeBodiesWhole) {
    HttpServer server("127.0.0.1", 0, &Echo);
    RawClient client(server.Port());
    ASSERT_TRUE(client.Send("GET /one HTTP/1.1\r\nHost: t\r\n\r\n"
                            "HEAD /two HTTP/1.1\r\nHost: t\r\n\r\n"
                            "GET /three HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    std::string answers = client.ReadAll();
    size_t one = answers.find("path /one");
    // "path /two" has 9 characters. The HEAD answer states that length but sends no body, so the
    // next status line follows its blank line at once. The answer to /one has the same length but
    // is followed by its body, and so cannot match.
    size_t two = answers.find("Content-Length: 9\r\n\r\nHTTP/1.1 200");
    size_t three = answers.find("path /three");
    EXPECT_NE(one, std::string::npos) << answers;
    EXPECT_NE(two, std::string::npos) << answers;
    EXPECT_NE(three, std::string::npos) << answers;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(answers.find("path /two"), std::string::npos);

    std::vector<std::thread> readers;
    // Sized before the threads start and not changed afterwards, because each thread writes
    // through a reference to its element.
    std::vector<exporter_test::HttpResult> pages(4);
    for (auto& page : pages)
        readers.emplace_back(
            [&page, &server] { page = HttpGet(Url(server, "/big"), std::chrono::seconds(20)); });
    for (std::thread& reader : readers)
        reader.join();
    for (const auto& page : pages) {
        EXPECT_EQ(page.status, 200) << page.error;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 32 MiB of text.
        EXPECT_TRUE(page.body == std::string(32 << 20, 'x')) << page.body.size();
    }
}

// A body still being written goes out as it grows, in chunks to HTTP/1.1,
// and whole with its length once it has ended; one that fails is cut off
// before its end, so that no client takes a part for the whole.
TEST(HttpServerTest, SendsABodyWhileItIsWritten) {
    // The test and the handler share this pointer. The handler passes on whichever body it holds
    // when the request arrives, so begin() has to run before a request that needs a fresh one.
    std::shared_ptr<cli::StreamedBody> stream;
    HttpServer server("127.0.0.1", 0,
                      [&stream](const cli::HttpRequest& request, HttpServer::Reply reply) {
                          if (request.path == "/stream")
                              return reply({200, "text/plain", stream});
                          Echo(request, std::move(reply));
                      });
    auto begin = [&stream] {
        stream = std::make_shared<cli::StreamedBody>();
        stream->Add("first\n");
    };
    const auto wait = std::chrono::seconds(5);

    begin();
    RawClient chunked(server.Port());
    ASSERT_TRUE(chunked.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The chunk's size is hexadecimal: 6 for "first\n". It must arrive while the body is still
    // open, and the head cannot state a length yet.
    std::string head = chunked.ReadUntil("6\r\nfirst\n", wait);
    EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    stream->Add("second\n");
    stream->End();
    // The previous read stopped at the end of the chunk's data, so its closing line break comes
    // first here. Then follow the 7 bytes of "second\n" and the empty chunk that ends the body.
    EXPECT_EQ(chunked.ReadUntil("0\r\n\r\n", wait), "\r\n7\r\nsecond\n\r\n0\r\n\r\n");
    // The connection must still be usable after a chunked body that ended properly.
    ASSERT_TRUE(chunked.Send("GET /after HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(chunked.ReadAll().find("path /after"), std::string::npos);

    // There is no begin() here: the same body has already ended, so its length is known, 6 + 7 =
    // 13 bytes, and it is sent without chunks.
    RawClient whole(server.Port());
    ASSERT_TRUE(whole.Send("GET /stream HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    std::string answer = whole.ReadAll();
    EXPECT_NE(answer.find("Content-Length: 13\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nfirst\nsecond\n")) << answer;

    // HTTP/1.0 knows no chunks: answered once the body has ended, or 500
    // once it has failed.
    for (bool fails : {false, true}) {
        begin();
        RawClient old(server.Port());
        ASSERT_TRUE(old.Send("GET /stream HTTP/1.0\r\n\r\n"));
        // Nothing may arrive while the body is open. Once a head with status 200 had gone out, a
        // later failure could no longer be answered with 500.
        EXPECT_EQ(old.ReadUntil("first\n", std::chrono::milliseconds(200)), "");
        if (fails) {
            stream->Fail();
            EXPECT_EQ(old.ReadAll().rfind("HTTP/1.1 500", 0), 0u);
            continue;
        }
        stream->Add("second\n");
        stream->End();
        answer = old.ReadAll();
        EXPECT_NE(answer.find("Content-Length: 13\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nfirst\nsecond\n")) << answer;
    }

    // The body is never ended here. The HEAD must be answered from its head alone, or the request
    // behind it on the connection would wait for good.
    begin();
    RawClient asking(server.Port());
    ASSERT_TRUE(asking.Send("HEAD /stream HTTP/1.1\r\nHost: t\r\n\r\n"
                            "GET /next HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    answer = asking.ReadAll();
    EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n\r\nHTTP/1.1 200"), std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("first"), std::string::npos) << answer;

    begin();
    RawClient cut(server.Port());
    ASSERT_TRUE(cut.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Waits until part of the body is out. From then on the status cannot change, and closing
    // without the final empty chunk is the way to show the failure.
    cut.ReadUntil("first\n", wait);
    stream->Fail();
    EXPECT_TRUE(cut.ClosedWithin(wait));
    // Asks for the body that has just failed. No head has been sent to this client, so it can
    // still get a 500.
    EXPECT_EQ(HttpGet(Url(server, "/stream")).status, 500); // failed before it was begun

    // A client that decodes chunks reads the body it was written as.
    begin();
    // Writes 4 MiB in 64 pieces while the client may already be reading. The letter changes from
    // piece to piece, so a lost or swapped one spoils the comparison.
    std::thread writer([&stream] {
        for (int i = 0; i < 64; ++i)
            stream->Add(std::string(64 * 1024, char('a' + i % 26)));
        stream->End();
    });
    auto page = HttpGet(Url(server, "/stream"), std::chrono::seconds(20));
    writer.join();
    std::string expected = "first\n";
    for (int i = 0; i < 64; ++i)
        expected += std::string(64 * 1024, char('a' + i % 26));
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_TRUE(page.body == expected) << page.body.size();
}

TEST(HttpServerTest, ListensOnIPv6Loopback) {
    HttpServer server("::1", 0, &Echo);
    // A URL needs brackets around an IPv6 address; the server's constructor takes it without them.
    auto page = HttpGet("http://[::1]:" + std::to_string(server.Port()) + "/six");
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.body, "path /six");
}

TEST(HttpServerTest, SaysWhyItCannotListen) {
    // Stays alive through the loop, so that its port is in use for the first case.
    HttpServer taken("127.0.0.1", 0, &Echo);
    // The second and third cases fail because the address is not numeric; names are not looked up.
    // The last two are numeric but refused by the system: one address is not on this machine, and
    // a link-local one needs an interface. An IPv6 address is put in brackets in the message to
    // keep it apart from the port.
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
    // With 30 seconds of idle time the bad clients stay connected throughout, so the quick answers
    // below cannot come from their having been dropped.
    HttpServer server("127.0.0.1", 0, &Echo, {.idleTime = std::chrono::seconds(30)});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::make_unique<RawClient>(server.Port()));
    RawClient partial(server.Port());
    EXPECT_TRUE(partial.Send("GET /a HTTP/1.1\r\nHost: t\r\n"));
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (const char* path : {"/big", "/big", "/big", "/big"}) {
        stalled.push_back(std::make_unique<RawClient>(server.Port()));
        EXPECT_TRUE(
            stalled.back()->Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    }
    // The length of 16 is passed because the bytes include NULs, at which a plain C string would
    // end.
    RawClient garbage(server.Port());
    EXPECT_TRUE(
        garbage.Send(std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03 \r\n\r\n", 16)));

    for (int i = 0; i < 5; ++i) {
        // The limit of 2 seconds is far below the idle time, so a request held up until the others
        // time out would fail.
        auto page = HttpGet(Url(server, "/ok"), std::chrono::seconds(2));
        EXPECT_EQ(page.status, 200) << page.error;
    }
    std::string refused = garbage.ReadAll();
    EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused;
}

// An idle connection is closed after the time-out, so that clients holding
// every slot of the connection limit keep them only that long.
TEST(HttpServerTest, IdleConnectionsTimeOut) {
    // Two connections fill the limit, so the request to /after can be served only once one of them
    // has been closed.
    HttpServer server("127.0.0.1", 0, &Echo,
                      {.connections = 2, .idleTime = std::chrono::seconds(1)});
    RawClient first(server.Port());
    RawClient second(server.Port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(first.ReadAll(), ""); // closed by the server after its time-out
    // Allows 3 seconds over the idle time for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    auto page = HttpGet(Url(server, "/after"), std::chrono::seconds(5));
    EXPECT_EQ(page.status, 200) << page.error;
}

} // namespace

namespace {

std::string From(size_t n) {
    return "127.0.1." + std::to_string(n + 1);
}

// A client that trickles its head a byte at a time is cut at the head's
// deadline, however steadily the bytes come; one that sends nothing at
// the idle time-out.
TEST(HttpServerTest, CutsATricklingHeadAtItsDeadline) {
    using namespace std::chrono_literals;
    // The idle time is far longer than the test, so a close within 3 seconds must come from the
    // head's deadline.
    HttpServer server("127.0.0.1", 0, &Echo, {.headTime = 1s, .idleTime = 30s});
    RawClient trickle(server.Port());
    std::string request = "GET /slow HTTP/1.1\r\nHost: t\r\nX-Filler: ";
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // At about one byte per 100 ms, some ten bytes, "GET /slow ", are out when the deadline
    // passes. The text wraps around and never contains a blank line, so the head cannot become
    // complete. The limit of 5 seconds ends the loop if the server does not close.
    for (size_t i = 0; !closed && std::chrono::steady_clock::now() - start < 5s; ++i) {
        trickle.Send(std::string(1, request[i % request.size()]));
        closed = trickle.ClosedWithin(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(HttpGet(Url(server, "/after")).status, 200);
}

// Thousands of connections held open from many addresses leave a request
// from another address answered at once; past its cap an address is
// refused with 503 and the others are not.
TEST(HttpServerTest, HoldsThousandsOfConnectionsAndCapsEachAddress) {
    using namespace std::chrono_literals;
    // 40 addresses with 50 connections each make 2000 held at once.
    constexpr size_t kAddresses = 40, kEach = 50;
    // Client and server live in one process, so each connection takes two descriptors: 2 * 40 * 50
    // + 200 = 4200 are needed.
    if (cli::RaiseDescriptorLimit() < 2 * kAddresses * kEach + 200)
        GTEST_SKIP() << "too few file descriptors";
    HttpServer server("127.0.0.1", 0, &Echo,
                      {.perAddress = kEach, .headTime = 30s, .idleTime = 30s});
    std::vector<std::unique_ptr<RawClient>> held;
    for (size_t a = 0; a < kAddresses; ++a)
        for (size_t i = 0; i < kEach; ++i) {
            held.push_back(std::make_unique<RawClient>(server.Port(), From(a)));
            ASSERT_TRUE(held.back()->Connected());
            // An unfinished head keeps the connection waiting for the rest, well within the 30
            // seconds allowed.
            held.back()->Send("GET / HTTP/1.1\r\nHo");
        }
    RawClient over(server.Port(), From(0));
    EXPECT_TRUE(over.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string refused = over.ReadAll();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;

    for (int i = 0; i < 5; ++i) {
        auto page = HttpGet(Url(server, "/ok"), 2s);
        EXPECT_EQ(page.status, 200) << page.error;
    }
    // From(40) is the first address the loop did not use, so it is far from its own cap although
    // 2000 connections are open.
    RawClient another(server.Port(), From(kAddresses));
    EXPECT_TRUE(another.Send("GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(another.ReadAll().find("path /x"), std::string::npos);
}

// User and system time of all the process's threads, the server's included. Child processes are
// not counted.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Out of file descriptors, with clients still knocking, the server waits
// rather than spins, and serves again once descriptors are free.
TEST(HttpServerTest, BacksOffWhenOutOfDescriptorsAndRecovers) {
    using namespace std::chrono_literals;
    HttpServer server("127.0.0.1", 0, &Echo);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The child writes to ready once its clients are connected, then blocks on finish, which keeps
    // their sockets open until the parent has measured.
    int ready[2], finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    // The clients live in a child, whose descriptors the limit set here
    // does not count.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<int> clients;
        for (int i = 0; i < 40; ++i) {
            // These connections can complete in the listening socket's queue before the server
            // accepts them, so connect does not depend on the server having descriptors.
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(server.Port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            clients.push_back(fd);
        }
        char byte = 'r';
        ssize_t io = ::write(ready[1], &byte, 1);
        io = ::read(finish[0], &byte, 1);
        (void)io;
        ::_exit(0);
    }
    // Counts the descriptors open now, the one used to read the directory among them. The limit
    // below then leaves room for about ten more.
    size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    rlimit tight = before;
    tight.rlim_cur = open + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    char byte;
    // Blocks until all 40 clients have tried to connect, so that the second measured below has
    // them waiting.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    double cpu = CpuSeconds();
    std::this_thread::sleep_for(1s);
    double spent = CpuSeconds() - cpu;
    // Restored before the checks that follow, since the server and HttpGet need new descriptors
    // again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_EQ(::write(finish[1], &byte, 1), 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]})
        ::close(fd);
    // A loop retrying accept without a pause would use close to a full CPU second here.
    EXPECT_LT(spent, 0.3) << "CPU seconds in one second of waiting";
    auto page = HttpGet(Url(server, "/again"), 5s);
    EXPECT_EQ(page.status, 200) << page.error;
}

} // namespace

namespace {

// What a request's head comes to: refused where a proxy in front could
// read it otherwise (smuggling), kept open only where no body follows.
TEST(HttpRequestTest, ParsesHeadsAndRefusesAmbiguousOnes) {
    // A status of 0 means the parser refuses nothing, for complete and incomplete heads alike. The
    // keepAlive column is compared only for complete ones. A request that announces a body is
    // complete, but its connection is not kept open, so the body's bytes cannot be taken for the
    // next request.
    struct Case {
        const char* head;
        cli::HeadParse::Result result;
        unsigned status;
        bool keepAlive;
    } cases[] = {
        {"GET /a?b=1 HTTP/1.1\r\nHost: t\r\n\r\n", cli::HeadParse::Complete, 0, true},
        {"\r\nGET /a HTTP/1.1\nHost: t\n\n", cli::HeadParse::Complete, 0, true},
        {"GET /a HTTP/1.0\r\n\r\n", cli::HeadParse::Complete, 0, false},
        {"GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", cli::HeadParse::Complete, 0, true},
        {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", cli::HeadParse::Complete, 0, false},
        {"GET /a HTTP/1.1\r\nContent-Length: 4\r\n\r\n", cli::HeadParse::Complete, 0, false},
        {"GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", cli::HeadParse::Complete, 0,
         false},
        {"GET /a HTTP/1.1\r\nHost: t\r\n", cli::HeadParse::Incomplete, 0, true},
        {"GET /a\r\n\r\n", cli::HeadParse::Bad, 400, false},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", cli::HeadParse::Bad, 505, false},
        {"GET a HTTP/1.1\r\n\r\n", cli::HeadParse::Bad, 400, false},
        {"GET /a HTTP/1.1\r\nHost: t\r\n folded\r\n\r\n", cli::HeadParse::Bad, 400, false},
        {"GET /a HTTP/1.1\r\nContent-Length : 4\r\n\r\n", cli::HeadParse::Bad, 400, false},
        {"GET /a HTTP/1.1\r\nno colon\r\n\r\n", cli::HeadParse::Bad, 400, false},
    };
    for (const Case& c : cases) {
        cli::HeadParse parse = cli::ParseHead(c.head);
        EXPECT_EQ(parse.result, c.result) << c.head;
        EXPECT_EQ(parse.status, c.status) << c.head;
        if (parse.result == cli::HeadParse::Complete) {
            EXPECT_EQ(parse.request.keepAlive, c.keepAlive) << c.head;
        }
    }
    // Text of a second request follows the blank line. The count in consumed must stop just before
    // it, which is how pipelined requests are told apart.
    cli::HeadParse first = cli::ParseHead("GET /x?y=%41+b HTTP/1.1\r\nX-A: 1\r\n\r\nGET /next");
    EXPECT_EQ(first.request.path, "/x");
    // The header was sent as "X-A" and is found in lower case.
    EXPECT_EQ(first.request.Header("x-a"), "1");
    EXPECT_EQ(
        std::string("GET /x?y=%41+b HTTP/1.1\r\nX-A: 1\r\n\r\nGET /next").substr(first.consumed),
        "GET /next");
    std::vector<std::pair<std::string, std::string>> query;
    ASSERT_TRUE(cli::ParseQuery(first.request.query, query));
    // In a query, %41 decodes to "A" and a plus sign to a space, which turns "%41+b" into "A b".
    EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"y", "A b"}}));
}

} // namespace
