/*
 * Turns the raw bytes a connection has received into an HttpRequest, or into a status to refuse
 * them with. ParseHead looks for the blank line that ends the head, then takes the request line
 * and the headers apart, and last settles whether the connection may stay open. It keeps no state
 * between calls: on an incomplete head the caller calls again with the longer buffer. ParseQuery
 * is a separate step for a page that wants its parameters, since path and query are left undecoded
 * here.
 */
#include "cli/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace cli {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Lowers the value alone, so token must be given in lower case; it is found anywhere in the value,
// as close is in "Keep-Alive, Close".
bool HasToken(std::string_view value, std::string_view token) {
    return Lower(value).find(token) != std::string::npos;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes the query's escapes: %2F gives 2 * 16 + 15 = 47, a slash. On false, out holds what was
// decoded before the bad escape.
bool Decode(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
            continue;
        }
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape cut off by the end of the text is malformed too: for "%4" low stays -1.
        int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

HeadParse Refuse(unsigned status) {
    HeadParse parse;
    parse.result = HeadParse::Bad;
    parse.status = status;
    return parse;
}

// The head's end: a blank line, CRLF or bare LF as some clients send.
size_t HeadEnd(std::string_view buffer, size_t& endLength) {
    // Returns the index of the LF that ends the last line; endLength counts from that LF through
    // the blank line. After "GET / HTTP/1.1" with CRLFs the LF is at 15 and endLength is 3, so 18
    // bytes are consumed.
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] != '\n')
            continue;
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
            endLength = 2;
            return i;
        }
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
            endLength = 3;
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return std::nullopt;
}

// Splits before decoding, so an escaped & or = stays part of its name or value. "a=1&&b" gives a
// with 1 and b with an empty value; on false, the pairs before the bad one stay in out.
bool ParseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty())
            continue;
        size_t equals = pair.find('=');
        std::string name, value;
        if (!Decode(pair.substr(0, equals), name))
            return false;
        if (equals != std::string_view::npos && !Decode(pair.substr(equals + 1), value))
            return false;
        out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

HeadParse ParseHead(std::string_view buffer) {
    // Blank lines before a request are allowed (RFC 9112, 2.2).
    size_t skipped = 0;
    while (skipped < buffer.size() && (buffer[skipped] == '\r' || buffer[skipped] == '\n'))
        ++skipped;
    std::string_view rest = buffer.substr(skipped);
    size_t endLength = 0;
    size_t end = HeadEnd(rest, endLength);
    if (end == std::string_view::npos)
        return {};
    std::string_view head = rest.substr(0, end);
    HeadParse parse;
    parse.result = HeadParse::Complete;
    // Counts the skipped blank lines as well, so that erasing this many bytes leaves the buffer at
    // the start of the next request.
    parse.consumed = skipped + end + endLength;

    size_t lineEnd = head.find('\n');
    std::string_view line = Trim(head.substr(0, lineEnd));
    head = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 1);
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    // Two separate spaces are needed around the target; a line with one or none has no version to
    // answer by.
    if (first == std::string_view::npos || first == last)
        return Refuse(400);
    std::string_view version = line.substr(last + 1);
    std::string_view target = line.substr(first + 1, last - first - 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Refuse(version.starts_with("HTTP/") ? 505 : 400);
    // The target was cut between the first and the last space, so a space still in it means the
    // line had more than three parts.
    if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos)
        return Refuse(400);
    HttpRequest& request = parse.request;
    request.method = line.substr(0, first);
    size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string_view::npos)
        request.query = target.substr(question + 1);
    request.head = request.method == "HEAD";
    request.http11 = version == "HTTP/1.1";
    // The version sets the default, which the Connection header may change below; if that header
    // names both, close wins.
    request.keepAlive = request.http11;

    while (!head.empty()) {
        size_t next = head.find('\n');
        std::string_view header = head.substr(0, next);
        head = next == std::string_view::npos ? std::string_view{} : head.substr(next + 1);
        if (!header.empty() && header.back() == '\r')
            header.remove_suffix(1);
        size_t colon = header.find(':');
        // A folded line or a name with white space is how requests get
        // smuggled past a proxy: refused.
        if (colon == std::string_view::npos || colon == 0 || header.front() == ' ' ||
            header.front() == '\t' ||
            header.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
            return Refuse(400);
        request.headers.emplace_back(Lower(header.substr(0, colon)),
                                     std::string(Trim(header.substr(colon + 1))));
    }
    if (auto connection = request.Header("connection")) {
        if (HasToken(*connection, "close"))
            request.keepAlive = false;
        else if (HasToken(*connection, "keep-alive"))
            request.keepAlive = true;
    }
    // The pages take no body: one announced is not read, and the
    // connection ends after the answer so it is never taken for a request.
    auto length = request.Header("content-length");
    // Comes after the Connection header so that a keep-alive there cannot undo it.
    if (request.Header("transfer-encoding") || (length && *length != "0"))
        request.keepAlive = false;
    return parse;
}

} // namespace cli
