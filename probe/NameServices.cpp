/*
 * Turns the text of the resolver's configuration into what a lookup has to follow: the services to
 * ask for a host, in order, and how long and how often DNS is tried. The parsers work on strings
 * and touch no file; ReadFile supplies such text. Text that says nothing useful leaves the
 * defaults in force, so no parser reports an error.
 */
#include "probe/NameServices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace probe::detail {
namespace {

NameService::Kind KindOf(const std::string& name) {
    if (name == "files")
        return NameService::Kind::Files;
    if (name == "dns")
        return NameService::Kind::Dns;
    return NameService::Kind::Other;
}

// "[NOTFOUND=return]" and its like: whether it ends the lookup after a
// service that did not find the name. Negated and other statuses do not.
bool StopsOnNotFound(const std::string& actions) {
    // Drops the brackets, which ParseLine includes in what it passes. "[SUCCESS=return
    // NOTFOUND=return]" gives true, while "!NOTFOUND=return" differs as a word and gives false.
    std::istringstream words(actions.substr(1, actions.size() - 2));
    std::string word;
    while (words >> word)
        if (::strcasecmp(word.c_str(), "notfound=return") == 0)
            return true;
    return false;
}

std::vector<NameService> ParseLine(const std::string& services) {
    std::vector<NameService> parsed;
    size_t at = 0;
    while (at < services.size()) {
        if (std::isspace(static_cast<unsigned char>(services[at]))) {
            ++at;
            continue;
        }
        if (services[at] == '[') {
            size_t end = services.find(']', at);
            if (end == std::string::npos)
                break; // the C library drops a broken line's rest too
            // The bracket governs the service before it; one at the start of the line has none and
            // is ignored.
            if (!parsed.empty())
                parsed.back().stopWhenNotFound = StopsOnNotFound(services.substr(at, end - at + 1));
            at = end + 1;
            continue;
        }
        size_t end = at;
        // A bracket ends a name even without a space, so "files[NOTFOUND=return]" is read as a
        // service and its action.
        while (end < services.size() && !std::isspace(static_cast<unsigned char>(services[end])) &&
               services[end] != '[')
            ++end;
        std::string name = services.substr(at, end - at);
        // "mdns4_minimal" is of kind Other, but the prefix test sets its last field to true.
        parsed.push_back({KindOf(name), false, name.rfind("mdns", 0) == 0});
        at = end;
    }
    return parsed;
}

// The C library's limits: RES_MAXRETRANS seconds and RES_MAXRETRY tries.
constexpr int kMaxTimeoutSeconds = 30;
constexpr int kMaxAttempts = 5;

void ParseOptions(const std::string& words, DnsTries& tries) {
    std::istringstream options(words);
    std::string option;
    while (options >> option) {
        // Gives -1 for another option and otherwise a number of at least 1, so the tests for > 0
        // tell the two apart. "timeout:90" is cut to 30 and stored as 30,000 ms; "attempts:x"
        // parses as 0 and is raised to 1.
        auto value = [&](const char* prefix, int low, int high) {
            std::string name(prefix);
            if (option.rfind(name, 0) != 0)
                return -1;
            int parsed = std::atoi(option.c_str() + name.size());
            return std::clamp(parsed, low, high);
        };
        if (int seconds = value("timeout:", 1, kMaxTimeoutSeconds); seconds > 0)
            tries.timeoutMillis = seconds * 1000;
        if (int attempts = value("attempts:", 1, kMaxAttempts); attempts > 0)
            tries.attempts = attempts;
    }
}

} // namespace

DnsTries ParseDnsTries(const std::string& resolvConfText, const char* resOptions) {
    DnsTries tries;
    std::istringstream lines(resolvConfText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        // The 7 is the length of "options", so what follows the keyword is parsed.
        if (words >> keyword && keyword == "options")
            ParseOptions(line.substr(line.find("options") + 7), tries);
    }
    // Applied last, so these options override the file's, just as a later line overrides an
    // earlier one.
    if (resOptions != nullptr)
        ParseOptions(resOptions, tries);
    return tries;
}

std::vector<NameService> ParseNameServices(const std::string& nsswitchText) {
    std::istringstream lines(nsswitchText);
    std::string line;
    while (std::getline(lines, line)) {
        // Without a '#', find gives npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string database = line.substr(0, colon);
        database.erase(std::remove_if(database.begin(), database.end(),
                                      [](unsigned char c) { return std::isspace(c); }),
                       database.end());
        if (database != "hosts")
            continue;
        std::vector<NameService> services = ParseLine(line.substr(colon + 1));
        if (!services.empty())
            return services;
        // The first hosts line decides: if it names no service, later ones are not read and the
        // default applies.
        break;
    }
    // The C library's default, "dns [!UNAVAIL=return] files": the file only
    // where DNS could not be asked.
    return {{NameService::Kind::Dns, true}, {NameService::Kind::Files}};
}

// A file that cannot be opened gives empty text, which the parsers above answer with their
// defaults.
std::string ReadFile(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace probe::detail
