/*
 * Serves HTTP from one thread that runs an epoll loop over non-blocking sockets. Each connection
 * reads a head, hands the request to the handler and waits; the handler's reply may come from
 * another thread, through a mailbox whose eventfd wakes the loop. The answer is then written,
 * whole or block by block as a streamed body grows, and the connection goes back to reading or is
 * drained and closed. The loop's thread alone touches the connections while it runs, so they need
 * no lock; the mailbox's mutex guards what other threads share with it.
 */
#include "cli/HttpServer.h"

#include "cli/Complaints.h"
#include "probe/EventFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// These two share the number space of the connection ids in epoll's event data, so the ids start
// at 2.
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = 1;
// How often deadlines are looked at, and how long accepting pauses when
// descriptors run out.
constexpr std::chrono::milliseconds kTick{100};
constexpr std::chrono::milliseconds kBackOff{200};
// How long and how much a closing connection is read past its last answer.
constexpr std::chrono::seconds kDrainTime{2};
constexpr size_t kDrainBytes = 64 * 1024;
// Descriptors kept for the prober, the host file and the rest.
constexpr size_t kReservedDescriptors = 64;

const char* Reason(unsigned status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

std::string ContentLength(size_t bytes) {
    return "Content-Length: " + std::to_string(bytes) + "\r\n";
}

// framing: the Content-Length or Transfer-Encoding line, if any.
std::string Head(const HttpResponse& response, bool keepAlive, const std::string& framing) {
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    if (!response.contentType.empty())
        head += "Content-Type: " + response.contentType + "\r\n";
    head += framing;
    head += response.headers;
    if (!keepAlive)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

HttpResponse Plain(unsigned status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

// The line that opens a chunk of bytes, after the end of the one before.
std::string ChunkStart(size_t bytes, bool first) {
    // A 64-bit size takes at most 16 hexadecimal digits, with CRLF and the closing NUL 19 bytes. A
    // later chunk of 4096 bytes opens with CRLF, "1000" and CRLF.
    char size[24];
    int length = std::snprintf(size, sizeof size, "%zx\r\n", bytes);
    return (first ? "" : "\r\n") + std::string(size, static_cast<size_t>(length));
}

// A client's address as the per-address cap counts it: an IPv4 client on
// a dual-stack socket is the same client as on an IPv4 one.
std::string PeerKey(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text,
                    sizeof text);
    else if (peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                    sizeof text);
    std::string key = text;
    // Drops the seven characters of the mapped prefix. The dot is asked for because an IPv6
    // address may start the same way without holding an IPv4 one.
    if (key.starts_with("::ffff:") && key.find('.') != std::string::npos)
        key.erase(0, 7);
    return key;
}

// Answers handed over from other threads, and the server's end.
struct Mailbox {
    // May be called from any thread. The answer is queued before the signal, so the loop finds it
    // when it wakes; after the server's end it is dropped.
    void Post(uint64_t id, HttpResponse response) {
        std::lock_guard lock(mutex);
        if (!open)
            return;
        answers.emplace_back(id, std::move(response));
        wake.Signal();
    }
    // A body being sent has grown; false once the server is gone.
    bool Grown() {
        std::lock_guard lock(mutex);
        if (!open)
            return false;
        grown = true;
        wake.Signal();
        return true;
    }

    // Guards answers, grown, open and stop.
    std::mutex mutex;
    std::vector<std::pair<uint64_t, HttpResponse>> answers;
    // One flag for all streams: it does not say which body grew, so the loop tries each waiting
    // connection again.
    bool grown = false;
    bool open = true;
    bool stop = false;
    probe::EventFd wake;
};

// One client's socket and the answer under way. The state goes from Reading to Waiting when a head
// is whole or refused, to Writing when there is an answer, then back to Reading or, without
// keep-alive, on to Draining until the close.
struct Connection {
    int fd = -1;
    std::string peer;
    enum State { Reading, Waiting, Writing, Draining } state = Reading;
    std::string in;
    std::string out;
    // May point into a block of stream, sharing the stream's ownership rather than holding a copy.
    std::shared_ptr<const std::string> body;
    size_t outSent = 0;
    size_t bodySent = 0;
    // A body still being written, sent block by block (in chunks, if so).
    std::shared_ptr<const StreamedBody> stream;
    size_t nextBlock = 0;
    bool chunked = false;
    bool lastChunk = false;           // the chunk that ends the body is out
    bool awaiting = false;            // the next block of stream, or the end of held's
    std::optional<HttpResponse> held; // for an HTTP/1.0 client, until its body has ended
    bool keepAlive = true;
    bool http11 = true;
    bool headOnly = false; // the request being answered is a HEAD
    // headStart means something only while this is true.
    bool headStarted = false;
    size_t drained = 0; // bytes read past the last answer
    Clock::time_point headStart;
    Clock::time_point lastProgress;
};

} // namespace

struct HttpServer::Loop {
    // The limits parameter has been moved from by the time complaints is made, hence this->limits.
    // The members are initialised in the order they are declared, so complaints must stay below
    // limits.
    Loop(int listener, Handler handler, Limits limits)
        : listener(listener)
        , handler(std::move(handler))
        , limits(std::move(limits))
        , complaints(this->limits.complain)
        , mailbox(std::make_shared<Mailbox>())
        , epoll(::epoll_create1(EPOLL_CLOEXEC))
        , spare(::eventfd(0, EFD_CLOEXEC)) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        // With a limit of 1024 descriptors this leaves 960 for connections; with 100, too few to
        // set 64 aside, it leaves half, 50.
        size_t room = files.rlim_cur > kReservedDescriptors * 2
                          ? files.rlim_cur - kReservedDescriptors
                          : files.rlim_cur / 2;
        maxConnections = std::min(this->limits.connections, room);
        Watch(listener, kListenerKey, EPOLLIN, EPOLL_CTL_ADD);
        Watch(mailbox->wake.fd(), kWakeKey, EPOLLIN, EPOLL_CTL_ADD);
    }

    ~Loop() {
        {
            // Replies and stream watchers may still hold the mailbox on other threads; closed
            // under the lock, it turns later ones away.
            std::lock_guard lock(mailbox->mutex);
            mailbox->open = false;
            mailbox->answers.clear();
        }
        for (auto& [id, connection] : connections)
            ::close(connection.fd);
        ::close(listener);
        ::close(epoll);
        if (spare >= 0)
            ::close(spare);
    }

    // With events 0 epoll still reports EPOLLERR and EPOLLHUP, so a connection that waits for its
    // answer is heard of when it breaks. The events are level-triggered: what is left unread is
    // reported again.
    void Watch(int fd, uint64_t key, uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        ::epoll_ctl(epoll, operation, fd, &event);
    }

    void Run() {
        epoll_event events[256];
        for (;;) {
            // With nothing to time out or resume, nothing to wake for.
            int wait = connections.empty() && !paused ? -1 : static_cast<int>(kTick.count());
            int ready = ::epoll_wait(epoll, events, 256, wait);
            // After EINTR ready is negative, so the loop below does nothing and the round goes on
            // to the sweep.
            if (ready < 0 && errno != EINTR)
                return;
            for (int i = 0; i < ready; ++i) {
                // The key is an id, not a pointer or descriptor: an event for a connection closed
                // earlier in this batch finds no entry, even if its descriptor number is in use
                // again.
                uint64_t key = events[i].data.u64;
                if (key == kListenerKey)
                    Accept();
                else if (key == kWakeKey) {
                    if (!TakeAnswers())
                        return;
                } else
                    Ready(key, events[i].events);
            }
            Sweep();
        }
    }

    // False once the server is to stop.
    bool TakeAnswers() {
        // Cleared before the answers are taken: one posted in between signals again, so at worst
        // the loop wakes once for nothing.
        mailbox->wake.Clear();
        std::vector<std::pair<uint64_t, HttpResponse>> answers;
        bool grown = false;
        {
            std::lock_guard lock(mailbox->mutex);
            if (mailbox->stop)
                return false;
            // Taken out so that the lock is free while answers are sent. Respond can lead on to
            // the next request and its handler, and a handler that replies at once locks this
            // mutex in Post.
            answers.swap(mailbox->answers);
            grown = std::exchange(mailbox->grown, false);
        }
        for (auto& [id, response] : answers)
            if (auto found = connections.find(id);
                found != connections.end() && found->second.state == Connection::Waiting)
                Respond(id, found->second, std::move(response));
        // The list is emptied before the walk, since Write and Respond may put the same id back
        // through Await. Ids closed meanwhile are not found and fall out here.
        if (grown)
            for (uint64_t id : std::exchange(awaiting, {}))
                if (auto found = connections.find(id); found != connections.end()) {
                    Connection& connection = found->second;
                    connection.awaiting = false;
                    // Nothing has been sent for a held answer: Respond looks at its body afresh
                    // and holds it again if it has not ended. Otherwise the head is out and Write
                    // goes on with the next block.
                    if (!connection.held)
                        Write(id, connection);
                    else
                        Respond(id, connection, *std::exchange(connection.held, std::nullopt));
                }
        return true;
    }

    void Accept() {
        // A bounded round, so that a rush of new clients does not starve the open connections; the
        // listener is reported again if more are queued.
        for (int i = 0; i < 256; ++i) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    OutOfDescriptors();
                return;
            }
            std::string key = PeerKey(peer);
            if (connections.size() >= maxConnections) {
                Refuse(fd, "connections",
                       "refused a connection from " + key + ": " + std::to_string(maxConnections) +
                           " are open");
                continue;
            }
            // A new address starts at zero. Close counts down and erases the entry at zero, so the
            // map does not keep addresses whose connections have gone.
            size_t& fromPeer = perPeer[key];
            if (fromPeer >= limits.perAddress) {
                Refuse(fd, "address",
                       "refused a connection from " + key + ": it has " +
                           std::to_string(limits.perAddress) + " open, the most one address may");
                continue;
            }
            ++fromPeer;
            uint64_t id = nextId++;
            Connection& connection = connections[id];
            connection.fd = fd;
            connection.peer = std::move(key);
            // Starts the idle deadline for a client that connects and sends nothing.
            connection.lastProgress = Clock::now();
            Watch(fd, id, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    // The connection has not been counted or given to epoll, so closing the descriptor is all
    // there is to undo. The answer gets one attempt, without blocking the loop.
    void Refuse(int fd, const std::string& kind, const std::string& why) {
        static const std::string text = "Too many connections\n";
        static const std::string busy =
            Head(Plain(503, text), false, ContentLength(text.size())) + text;
        ssize_t sent = ::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)sent;
        ::close(fd);
        complaints.Say(kind, why);
    }

    // The connection waiting to be accepted is taken with the spare
    // descriptor and closed, so the client hears at once; then accepting
    // pauses, so that a full table is not polled in a busy loop.
    void OutOfDescriptors() {
        if (spare >= 0) {
            ::close(spare);
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            // If this fails, spare is -1 and the next shortage goes straight to the pause.
            spare = ::eventfd(0, EFD_CLOEXEC);
        }
        Watch(listener, kListenerKey, 0, EPOLL_CTL_MOD);
        // Also keeps Run waking at each tick when no connection is open; without it the loop could
        // sleep for good with the listener muted.
        paused = true;
        resumeAt = Clock::now() + kBackOff;
        complaints.Say("descriptors", "out of file descriptors with " +
                                          std::to_string(connections.size()) +
                                          " connections open: accepting again shortly");
    }

    void Ready(uint64_t id, uint32_t events) {
        auto found = connections.find(id);
        if (found == connections.end())
            return;
        Connection& connection = found->second;
        // Must come before the test for Writing: Write would find no new block and wait again,
        // while the hang-up would be reported over and over.
        if (connection.awaiting && (events & (EPOLLERR | EPOLLHUP)))
            return Close(id);
        if (connection.state == Connection::Writing && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
            return Write(id, connection);
        // Errors and hang-ups go to Read too, where recv tells of them.
        if (connection.state == Connection::Reading)
            return Read(id, connection);
        if (connection.state == Connection::Draining)
            return Drain(id, connection);
        if (events & (EPOLLERR | EPOLLHUP))
            Close(id);
    }

    // Reads past what the client still sends after the last answer: closed
    // with bytes unread, the socket would reset the connection, and the
    // client could lose the answer (a refusal, most often) before it read it.
    void Drain(uint64_t id, Connection& connection) {
        char buffer[4096];
        for (;;) {
            ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
            // The connection stays in Draining for the next event. lastProgress is not renewed
            // here, so a client that keeps sending cannot put off the deadline in Sweep.
            if (got < 0 && errno == EAGAIN)
                break;
            if (got <= 0 || (connection.drained += size_t(got)) > kDrainBytes)
                return Close(id);
        }
    }

    void Read(uint64_t id, Connection& connection) {
        char buffer[4096];
        // Each pass adds at most 4096 bytes, so the buffer ends no more than that above headBytes.
        // It can hold several requests sent in a row.
        while (connection.in.size() <= limits.headBytes) {
            ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return Close(id);
            if (got < 0)
                break;
            connection.in.append(buffer, static_cast<size_t>(got));
            connection.lastProgress = Clock::now();
        }
        Serve(id, connection);
    }

    // Answers the request at the start of what was read, if it is whole.
    void Serve(uint64_t id, Connection& connection) {
        if (connection.in.empty())
            return;
        // The clock starts at the head's first bytes and later ones do not restart it, so sending
        // a head byte by byte does not stretch its deadline.
        if (!connection.headStarted) {
            connection.headStarted = true;
            connection.headStart = Clock::now();
        }
        HeadParse parse = ParseHead(connection.in);
        if (parse.result == HeadParse::Incomplete) {
            // Checked for an unfinished head only: a whole one followed by further requests may
            // exceed the limit together with them.
            if (connection.in.size() > limits.headBytes)
                Fail(id, connection, 431, "Request head too large\n");
            return;
        }
        if (parse.result == HeadParse::Bad)
            return Fail(id, connection, parse.status, "Bad request\n");
        // The parsed request holds copies, so the buffer can be cut while the handler still uses
        // it.
        connection.in.erase(0, parse.consumed);
        connection.headStarted = false;
        const HttpRequest& request = parse.request;
        connection.keepAlive = request.keepAlive;
        connection.http11 = request.http11;
        connection.state = Connection::Waiting;
        // Stops reading until this request is answered, which keeps the answers in the order of
        // the requests; what the client sends meanwhile stays in the socket.
        Watch(connection.fd, id, 0, EPOLL_CTL_MOD);
        if (request.method != "GET" && request.method != "HEAD") {
            connection.keepAlive = false;
            HttpResponse refusal = Plain(405, "Method not allowed\n");
            refusal.headers = "Allow: GET, HEAD\r\n";
            return Respond(id, connection, std::move(refusal));
        }
        connection.headOnly = request.head;
        try {
            // The reply holds the id and a weak reference, not the connection: it may be called
            // after the client has left or the server has ended, and then does nothing.
            handler(request,
                    [mailbox = std::weak_ptr<Mailbox>(mailbox), id](HttpResponse response) {
                        if (auto box = mailbox.lock())
                            box->Post(id, std::move(response));
                    });
        } catch (const std::exception& error) {
            Respond(id, connection, Plain(500, error.what() + std::string("\n")));
        }
    }

    // Where the next request would start is unknown after a head that was not understood, so the
    // connection ends with this answer.
    void Fail(uint64_t id, Connection& connection, unsigned status, std::string text) {
        connection.keepAlive = false;
        connection.state = Connection::Waiting;
        connection.headOnly = false;
        Respond(id, connection, Plain(status, std::move(text)));
    }

    void Respond(uint64_t id, Connection& connection, HttpResponse response) {
        // Without chunks a body cut short could not be told from a whole
        // one: an HTTP/1.0 client is answered once the body has ended.
        if (response.stream && !connection.headOnly) {
            StreamedBody::Progress progress =
                connection.http11 ? response.stream->Look() : WatchStream(*response.stream);
            // Nothing is out yet, so a failed body can still become a 500; once the head is sent,
            // the connection can only be cut.
            if (progress.failed)
                response = Plain(500, "The page could not be made\n");
            else if (!progress.ended && !connection.http11) {
                // The state stays Waiting, which Sweep's idle limit leaves alone.
                connection.held.emplace(std::move(response));
                return Await(id, connection);
            }
        }
        // Taken and reset at once, so that it does not carry over to the next request on this
        // connection.
        bool head = std::exchange(connection.headOnly, false);
        std::string framing = ContentLength(response.body ? response.body->size() : 0);
        connection.chunked = false;
        connection.lastChunk = false;
        connection.nextBlock = 0;
        connection.stream = nullptr;
        if (response.stream) {
            StreamedBody::Progress progress = response.stream->Look();
            connection.chunked = !progress.ended && connection.http11;
            // A body that has ended, of 3000 bytes say, goes out under its Content-Length even to
            // an HTTP/1.1 client. The empty case is left for a HEAD from an HTTP/1.0 client, as
            // its GET was held above.
            framing = progress.ended       ? ContentLength(progress.bytes)
                      : connection.chunked ? "Transfer-Encoding: chunked\r\n"
                                           : "";
            if (!head)
                connection.stream = std::move(response.stream);
        }
        connection.out = Head(response, connection.keepAlive, framing);
        connection.outSent = 0;
        connection.body = head ? nullptr : std::move(response.body);
        connection.bodySent = 0;
        connection.state = Connection::Writing;
        connection.lastProgress = Clock::now();
        Write(id, connection);
    }

    // Sets a streamed body to wake the server as it grows; its progress
    // since, so that no block goes unseen.
    StreamedBody::Progress WatchStream(const StreamedBody& stream) {
        // The callback reaches the server through the mailbox alone, never the Loop, so it can run
        // on the thread that makes the body; false tells that the server is gone.
        return stream.Watch(this, [mailbox = std::weak_ptr<Mailbox>(mailbox)] {
            auto box = mailbox.lock();
            return box && box->Grown();
        });
    }

    // Waits for a streamed body to grow, watching nothing of the socket but
    // its end.
    void Await(uint64_t id, Connection& connection) {
        // The flag makes Ready close the connection on a hang-up; the list is how TakeAnswers
        // finds it again.
        connection.awaiting = true;
        awaiting.push_back(id);
        Watch(connection.fd, id, 0, EPOLL_CTL_MOD);
    }

    // Send: out and body are filled again; Await: Write returns until the body grows; Cut: the
    // body failed; Done: it is all sent.
    enum class Next { Send, Await, Cut, Done };

    // What follows the bytes sent of a streamed body: its next block (with
    // the line that opens its chunk), the chunk that ends it, or a wait for
    // more.
    Next NextOfStream(uint64_t id, Connection& connection) {
        const StreamedBody& stream = *connection.stream;
        StreamedBody::Progress progress = stream.Look();
        if (!progress.failed && connection.nextBlock == progress.blocks && !progress.ended) {
            // The test is made again on what the watch returns: a block added between Look and the
            // watch is sent now instead of being waited for without a wake.
            progress = WatchStream(stream);
            if (!progress.failed && connection.nextBlock == progress.blocks && !progress.ended) {
                Await(id, connection);
                return Next::Await;
            }
        }
        // The head has gone out, so closing before the promised length or the last chunk is how
        // the client learns that the body is not whole.
        if (progress.failed)
            return Next::Cut;
        bool first = connection.nextBlock == 0;
        if (connection.nextBlock < progress.blocks) {
            const std::string& block = stream.Block(connection.nextBlock++);
            // Points at the block while sharing ownership of the whole stream, so nothing is
            // copied. This relies on a block staying in place while later ones are added.
            connection.body = std::shared_ptr<const std::string>(connection.stream, &block);
            connection.bodySent = 0;
            connection.out = connection.chunked ? ChunkStart(block.size(), first) : "";
            connection.outSent = 0;
            return Next::Send;
        }
        // Without chunks the Content-Length already tells the client where the body ends.
        if (!connection.chunked || connection.lastChunk)
            return Next::Done;
        connection.lastChunk = true;
        connection.body = nullptr;
        // After other chunks this gives CRLF, "0", CRLF, CRLF, the first of which closes the chunk
        // before; for an empty body it starts at the "0".
        connection.out = ChunkStart(0, first) + "\r\n";
        connection.outSent = 0;
        return Next::Send;
    }

    // Sends until the socket is full or the answer is out, without first asking epoll for room.
    // Head and body go in one call, so a short answer need not take two.
    void Write(uint64_t id, Connection& connection) {
        for (;;) {
            iovec parts[2];
            size_t count = 0;
            if (connection.outSent < connection.out.size())
                parts[count++] = {connection.out.data() + connection.outSent,
                                  connection.out.size() - connection.outSent};
            if (connection.body && connection.bodySent < connection.body->size())
                parts[count++] = {const_cast<char*>(connection.body->data()) + connection.bodySent,
                                  connection.body->size() - connection.bodySent};
            if (count == 0 && connection.stream) {
                switch (NextOfStream(id, connection)) {
                case Next::Send:
                    // Goes round the outer loop, to build the parts from the new block.
                    continue;
                case Next::Await:
                    return;
                case Next::Cut:
                    return Close(id);
                case Next::Done:
                    // Leaves the switch alone; count is still 0, so the test below ends the
                    // answer.
                    break;
                }
            }
            if (count == 0)
                return Done(id, connection);
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE, which by default ends the process.
            ssize_t sent = ::sendmsg(connection.fd, &message, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && errno == EAGAIN) {
                Watch(connection.fd, id, EPOLLOUT, EPOLL_CTL_MOD);
                return;
            }
            if (sent < 0)
                return Close(id);
            connection.lastProgress = Clock::now();
            size_t left = static_cast<size_t>(sent);
            // A send may stop anywhere: with 100 bytes of head left and 250 sent, 100 count for
            // the head and 150 for the body.
            size_t fromHead = std::min(left, connection.out.size() - connection.outSent);
            connection.outSent += fromHead;
            connection.bodySent += left - fromHead;
        }
    }

    // The answer is out: the next request, or the end.
    void Done(uint64_t id, Connection& connection) {
        if (!connection.keepAlive) {
            ::shutdown(connection.fd, SHUT_WR);
            connection.state = Connection::Draining;
            connection.lastProgress = Clock::now();
            Watch(connection.fd, id, EPOLLIN, EPOLL_CTL_MOD);
            return Drain(id, connection);
        }
        connection.out.clear();
        connection.body.reset();
        connection.stream.reset();
        connection.state = Connection::Reading;
        Watch(connection.fd, id, EPOLLIN, EPOLL_CTL_MOD);
        // Requests that arrived with the last one are already in the buffer, and epoll reports
        // nothing for bytes that have been read.
        Serve(id, connection);
    }

    // Erases the connection, so a reference to it is dead after this and after calls that can end
    // here, such as Read, Write, Respond and Serve; hence the callers return at once. Closing the
    // descriptor also takes it out of epoll.
    void Close(uint64_t id) {
        auto found = connections.find(id);
        if (found == connections.end())
            return;
        ::close(found->second.fd);
        if (auto peer = perPeer.find(found->second.peer);
            peer != perPeer.end() && --peer->second == 0)
            perPeer.erase(peer);
        connections.erase(found);
    }

    // Closes connections past their deadlines, and resumes accepting.
    void Sweep() {
        auto now = Clock::now();
        if (paused && now >= resumeAt) {
            paused = false;
            Watch(listener, kListenerKey, EPOLLIN, EPOLL_CTL_MOD);
        }
        // Run comes here after each batch of events; a busy server still walks its connections no
        // more than once a tick.
        if (now - lastSweep < kTick)
            return;
        lastSweep = now;
        // Gathered first, because Close erases from the map being walked.
        std::vector<uint64_t> expired;
        for (auto& [id, connection] : connections) {
            bool slowHead = connection.state == Connection::Reading && connection.headStarted &&
                            now - connection.headStart > limits.headTime;
            // Waiting is exempt: there the time is the handler's, not the client's.
            bool idle = connection.state != Connection::Waiting &&
                        now - connection.lastProgress > limits.idleTime;
            bool drained = connection.state == Connection::Draining &&
                           now - connection.lastProgress > kDrainTime;
            if (slowHead)
                complaints.Say("head", "closed a connection from " + connection.peer +
                                           ": its request head took longer than " +
                                           std::to_string(limits.headTime.count()) + " ms");
            if (slowHead || idle || drained)
                expired.push_back(id);
        }
        for (uint64_t id : expired)
            Close(id);
    }

    int listener;
    Handler handler;
    Limits limits;
    Complaints complaints;
    std::shared_ptr<Mailbox> mailbox;
    int epoll;
    // Held open to be given up in OutOfDescriptors, which needs one free descriptor to accept
    // with.
    int spare;
    size_t maxConnections = 0;
    std::unordered_map<uint64_t, Connection> connections;
    std::unordered_map<std::string, size_t> perPeer;
    std::vector<uint64_t> awaiting; // connections waiting for more of a streamed body
    uint64_t nextId = 2;
    bool paused = false;
    Clock::time_point resumeAt;
    Clock::time_point lastSweep;
};

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits) {
    int listener = Listen(address, port);
    port_ = BoundPort(listener);
    loop_ = std::make_unique<Loop>(listener, std::move(handler), std::move(limits));
    // Started last, when the port and the loop are in place; a failure to listen is thrown before
    // there is a thread to join.
    thread_ = std::thread([this] { loop_->Run(); });
}

// The stop flag is set before the wake, so the loop sees it in TakeAnswers and returns. The thread
// is joined before the loop is destroyed; answers still queued are not sent.
HttpServer::~HttpServer() {
    {
        std::lock_guard lock(loop_->mailbox->mutex);
        loop_->mailbox->stop = true;
    }
    loop_->mailbox->wake.Signal();
    thread_.join();
}

// Call it before making an HttpServer, whose loop works out its connection cap from the limit
// once, when it is made. Returns the soft limit in force, raised or not: a hard limit of 4096
// gives 4096, an unlimited one 1048576.
size_t RaiseDescriptorLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1024;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        // An unlimited hard limit is more than the kernel lets a process open.
        raised.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t{1} << 20);
        // Refused under a system-call filter: the unit sets it instead.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    return files.rlim_cur;
}

} // namespace cli
